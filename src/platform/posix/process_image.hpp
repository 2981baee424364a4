// Replacing the running program with a fresh start of itself (POSIX only).
#pragma once

#include "platform/os_error.hpp"

namespace ql::platform {

// Runs the launcher's own executable again in this process with `argv` (null-terminated). Only
// returns when that failed, with the system's error.
OsError exec_self(char* const argv[]);

}  // namespace ql::platform
