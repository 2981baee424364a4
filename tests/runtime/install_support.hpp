// What the runtime install tests and their crash helper share: a hasher that reads the file
// afresh, downloads served from a folder (the address's last segment names the file), and
// file operations that fail or stop the process at a chosen operation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "runtime/runtime_install.hpp"

namespace ql::testing {

runtime::FileHasher fresh_file_hasher();

// Serves `folder`/<last segment of the url>; counts the downloads in `count` when given.
std::function<std::expected<std::vector<std::uint8_t>, std::string>(const std::string&,
                                                                    const runtime::ExtraFile*)>
folder_downloads(std::filesystem::path folder, int* count = nullptr);

// The operations of a swap, in the order they happen.
enum class SwapOp { write, backup, rename, remove };

// Real file operations, except that the operation numbered `at` (counting every call from 0)
// either fails with "injected failure" or, with `kill` set, stops the process with SIGKILL
// (after writing half its bytes for a write when `half_write` is set).
class StoppingFileOps final : public runtime::RuntimeFileOps {
 public:
  struct Stop {
    int at = -1;
    bool kill = false;
    bool half_write = false;
  };
  explicit StoppingFileOps(Stop stop) : stop_(stop) {}

  std::expected<void, std::string> write_file(const std::filesystem::path& path,
                                              std::span<const std::uint8_t> bytes) override;
  std::expected<void, std::string> keep_backup(const std::filesystem::path& target,
                                               const std::filesystem::path& backup) override;
  std::expected<void, std::string> rename(const std::filesystem::path& from,
                                          const std::filesystem::path& to) override;
  std::expected<void, std::string> remove(const std::filesystem::path& path) override;

  std::vector<SwapOp> calls;

 private:
  // True when this call is the one to fail; stops the process when it is the one to kill.
  bool reached(SwapOp op);
  Stop stop_;
};

std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, std::string_view text);

}  // namespace ql::testing
