// The file operations of a runtime file swap behind one interface, so that tests can make any
// single operation fail or stop the process at it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace ql::runtime {

class RuntimeFileOps {
 public:
  virtual ~RuntimeFileOps() = default;
  // Creates or replaces `path` with exactly `bytes`.
  [[nodiscard]] virtual std::expected<void, std::string> write_file(
      const std::filesystem::path& path, std::span<const std::uint8_t> bytes) = 0;
  // Makes `backup` a second name of the file `target` (a copy where links are not possible),
  // replacing any earlier `backup`; `target` stays in place.
  [[nodiscard]] virtual std::expected<void, std::string> keep_backup(
      const std::filesystem::path& target, const std::filesystem::path& backup) = 0;
  // Renames `from` to `to` in one step, replacing an existing `to`.
  [[nodiscard]] virtual std::expected<void, std::string> rename(
      const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  [[nodiscard]] virtual std::expected<void, std::string> remove(
      const std::filesystem::path& path) = 0;
};

// The real file system; errors are the system's description of the failure.
RuntimeFileOps& system_runtime_file_ops();

}  // namespace ql::runtime
