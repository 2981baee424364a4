#include <unistd.h>

#include "platform/posix/process_image.hpp"
#include "platform/process.hpp"

namespace ql::platform {

std::uint32_t current_process_id() {
  return static_cast<std::uint32_t>(::getpid());
}

OsError exec_self(char* const argv[]) {
  ::execv("/proc/self/exe", argv);
  return last_os_error();
}

}  // namespace ql::platform
