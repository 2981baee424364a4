/*
 * Carries out the file steps of a runtime swap on the real disk and reports failures as text
 * instead of exceptions. The swap code calls them in turn: write the staged file, keep a backup of
 * the old one, rename the staged file over it. The object behind them has no fields, so one
 * instance serves all callers.
 */
#include "runtime/runtime_file_ops.hpp"

#include <string_view>
#include <system_error>

#include "platform/atomic_file.hpp"

namespace ql::runtime {

namespace {

// Gives the system's message followed by its number, as in "(os error 5)"; a clear code is
// success.
[[nodiscard]] std::expected<void, std::string> outcome(const std::error_code& ec) {
  if (ec) return std::unexpected(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
  return {};
}

class SystemFileOps final : public RuntimeFileOps {
 public:
  std::expected<void, std::string> write_file(const std::filesystem::path& path,
                                              std::span<const std::uint8_t> bytes) override {
    // Through a temporary name, flushed to disk before it takes the staged name, so the staged
    // file is whole and durable before it may be swapped in.
    const auto written = platform::replace_file(
        path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), ".part");
    if (!written) return std::unexpected(written.error().message());
    return {};
  }

  std::expected<void, std::string> keep_backup(const std::filesystem::path& target,
                                               const std::filesystem::path& backup) override {
    std::error_code ec;
    // A hard link cannot be created over an existing name, so the earlier backup goes first. An
    // error here is dropped: the link attempt then fails too, and the copy below overwrites.
    std::filesystem::remove(backup, ec);
    ec.clear();
    std::filesystem::create_hard_link(target, backup, ec);
    if (!ec) return {};
    ec.clear();
    std::filesystem::copy_file(target, backup, std::filesystem::copy_options::overwrite_existing,
                               ec);
    return outcome(ec);
  }

  std::expected<void, std::string> rename(const std::filesystem::path& from,
                                          const std::filesystem::path& to) override {
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    return outcome(ec);
  }

  std::expected<void, std::string> remove(const std::filesystem::path& path) override {
    std::error_code ec;
    // Removing a file that does not exist leaves the code clear and so counts as success.
    std::filesystem::remove(path, ec);
    return outcome(ec);
  }
};

}  // namespace

RuntimeFileOps& system_runtime_file_ops() {
  static SystemFileOps ops;
  return ops;
}

}  // namespace ql::runtime
