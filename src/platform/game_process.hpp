// A child process started "suspended" and bound to a kill-on-close group.
// Windows: CreateProcessW suspended + a kill-on-close job object. Linux: fork + exec behind a
// gate pipe (resume opens the gate), its own process group, PR_SET_PDEATHSIG, killpg and a
// pidfd to wait on.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/os_error.hpp"

namespace ql::platform {

struct ProcessSpec {
  std::filesystem::path executable;
  std::vector<std::string> arguments;  // without the executable itself
  std::filesystem::path working_directory;
  std::map<std::string, std::string> environment_overrides;
};

class GameProcess {
 public:
  virtual ~GameProcess() = default;
  virtual std::uint32_t pid() const = 0;
  virtual std::expected<void, OsError> resume() = 0;
  // Ends every process of the group with the given exit code.
  virtual std::expected<void, OsError> terminate(std::uint32_t exit_code) = 0;
  // Waits up to `timeout` (forever when absent); the exit code once it has ended.
  virtual std::optional<std::uint32_t> wait(std::optional<std::chrono::milliseconds> timeout) = 0;
};

std::expected<std::unique_ptr<GameProcess>, OsError> start_suspended(const ProcessSpec& spec);

}  // namespace ql::platform
