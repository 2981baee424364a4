/*
 * Backs the install code's hashing, downloading and file operations with versions a test can
 * steer. The hasher and the download function read real files through read_text, while
 * StoppingFileOps passes each operation to the system's implementation unless reached() picks it
 * out. Since calls are logged and numbered across all four operations, a test can aim at any point
 * of a swap by its number.
 */
#include "tests/runtime/install_support.hpp"

#include <csignal>
#include <fstream>
#include <iterator>

#include "runtime/file_verification.hpp"

namespace ql::testing {

// A file that can't be opened reads as an empty string, not as an error.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream closes at the end of the statement, so the file is complete on return. The
// parent folder must exist, and a failed write is not reported.
void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Never returns an error: a missing file gets the digest of empty content, so a caller that must
// tell the two apart has to check first.
runtime::FileHasher fresh_file_hasher() {
  return [](const std::filesystem::path& path) -> std::expected<std::string, std::string> {
    const std::string text = read_text(path);
    return runtime::sha256_hex(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  };
}

std::function<std::expected<std::vector<std::uint8_t>, std::string>(const std::string&,
                                                                    const runtime::ExtraFile*)>
folder_downloads(std::filesystem::path folder, int* count) {
  return [folder, count](
             const std::string& url,
             const runtime::ExtraFile*) -> std::expected<std::vector<std::uint8_t>, std::string> {
    // Counted before the file is looked up, so failed downloads count too. The pointer is kept in
    // the returned function and must outlive it.
    if (count != nullptr) ++*count;
    const auto file = folder / url.substr(url.rfind('/') + 1);
    if (!std::filesystem::exists(file)) {
      return std::unexpected("Runtime download failed. Check your connection.");
    }
    const std::string text = read_text(file);
    return std::vector<std::uint8_t>(text.begin(), text.end());
  };
}

bool StoppingFileOps::reached(SwapOp op) {
  calls.push_back(op);
  // The call was just logged, so the first one has number 0; the default at of -1 matches none.
  if (static_cast<int>(calls.size()) - 1 != stop_.at) return false;
  // A half write is let through with true, because write_file has to put the bytes down before it
  // raises the signal itself.
  if (stop_.kill && !(stop_.half_write && op == SwapOp::write)) std::raise(SIGKILL);
  return true;
}

std::expected<void, std::string> StoppingFileOps::write_file(const std::filesystem::path& path,
                                                             std::span<const std::uint8_t> bytes) {
  if (reached(SwapOp::write)) {
    // A plain failure leaves the file untouched. For the kill, 7 bytes would leave 3 on disk, as
    // the half is rounded down.
    if (!stop_.kill) return std::unexpected("injected failure");
    (void)runtime::system_runtime_file_ops().write_file(path, bytes.first(bytes.size() / 2));
    std::raise(SIGKILL);
  }
  return runtime::system_runtime_file_ops().write_file(path, bytes);
}

std::expected<void, std::string> StoppingFileOps::keep_backup(const std::filesystem::path& target,
                                                              const std::filesystem::path& backup) {
  if (reached(SwapOp::backup)) return std::unexpected("injected failure");
  return runtime::system_runtime_file_ops().keep_backup(target, backup);
}

std::expected<void, std::string> StoppingFileOps::rename(const std::filesystem::path& from,
                                                         const std::filesystem::path& to) {
  if (reached(SwapOp::rename)) return std::unexpected("injected failure");
  return runtime::system_runtime_file_ops().rename(from, to);
}

std::expected<void, std::string> StoppingFileOps::remove(const std::filesystem::path& path) {
  if (reached(SwapOp::remove)) return std::unexpected("injected failure");
  return runtime::system_runtime_file_ops().remove(path);
}

}  // namespace ql::testing
