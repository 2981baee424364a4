// The end of a process that cannot go on: one line on the standard error stream and exit code
// 101, without running destructors or exit handlers (other threads may still hold state).
#pragma once

#include <string_view>

namespace ql::core {

inline constexpr int kFatalExitCode = 101;

// Writes `line` and a line feed to the standard error stream and ends the process with
// kFatalExitCode.
[[noreturn]] void exit_fatally(std::string_view line);

}  // namespace ql::core
