// The launcher's own process. Linux: getpid; Windows: GetCurrentProcessId.
#pragma once

#include <cstdint>

namespace ql::platform {

std::uint32_t current_process_id();

}  // namespace ql::platform
