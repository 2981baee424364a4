/*
 * Starts a program with posix_spawnp and leaves a detached thread to reap it.
 */
#include "platform/spawn.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace ql::platform {

std::expected<void, OsError> start_program(std::vector<std::string> argv) {
  if (argv.empty()) return std::unexpected(os_error_from_code(EINVAL));
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, raw[0], nullptr, nullptr, raw.data(), environ);
  // The spawn call returns its error code instead of setting errno. The argument pointers stay
  // valid because argv outlives the call.
  if (rc != 0) return std::unexpected(os_error_from_code(rc));
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace ql::platform
