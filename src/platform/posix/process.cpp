/*
 * Answers questions about the running process from getpid and /proc/self/exe, and replaces its
 * program through execv.
 */
#include <unistd.h>

#include <system_error>

#include "platform/posix/process_image.hpp"
#include "platform/process.hpp"

namespace ql::platform {

std::uint32_t current_process_id() {
  return static_cast<std::uint32_t>(::getpid());
}

std::optional<std::filesystem::path> current_executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || path.empty()) return std::nullopt;
  return path;
}

OsError exec_program(const std::filesystem::path& program, char* const argv[]) {
  ::execv(program.c_str(), argv);
  return last_os_error();
}

// The kernel resolves this link to the running file itself, so it works even after that file was
// renamed.
OsError exec_self(char* const argv[]) {
  ::execv("/proc/self/exe", argv);
  return last_os_error();
}

}  // namespace ql::platform
