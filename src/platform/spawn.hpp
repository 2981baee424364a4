// Starting other programs that run on their own.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "platform/os_error.hpp"

namespace ql::platform {

// Starts `argv[0]`, looked up on PATH, with the arguments and this process's environment, and
// lets it run on its own: a thread of this process waits for its end so that it leaves no
// zombie. ENOENT when no such program is found.
[[nodiscard]] std::expected<void, OsError> start_program(std::vector<std::string> argv);

}  // namespace ql::platform
