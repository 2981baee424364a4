// Replacing the running program with a fresh start of itself (POSIX only).
#pragma once

#include <filesystem>

#include "platform/os_error.hpp"

namespace ql::platform {

// Runs the launcher's own executable again in this process with `argv` (null-terminated). Only
// returns when that failed, with the system's error.
OsError exec_self(char* const argv[]);
// Runs the program at `program` in this process with `argv` (null-terminated); returns only
// when that failed.
OsError exec_program(const std::filesystem::path& program, char* const argv[]);

}  // namespace ql::platform
