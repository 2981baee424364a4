#include <windows.h>

#include "platform/process.hpp"

namespace ql::platform {

std::uint32_t current_process_id() {
  return static_cast<std::uint32_t>(GetCurrentProcessId());
}

}  // namespace ql::platform
