// What CreateProcessW is given besides the program (Windows only): the command line a child's
// C runtime splits back into exactly the arguments it was built from, and the environment block.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os_error.hpp"

namespace ql::platform {

// One argument as the command line carries it. An argument without a blank, a tab, a line break
// or a double quote, and not empty, stands as it is. Otherwise it is quoted: when the part up to
// and including its first "=" is plain (as in -name=value), that part stands before the opening
// quote, so a value with a blank arrives as -name="two words"; else the whole argument is
// quoted. Inside the quotes a double quote is written as \" and the backslashes directly before
// it or before the closing quote are doubled, so no value can end the quoting early or add an
// argument.
std::wstring quote_argument(std::wstring_view argument);

// The whole command line: the program's path in double quotes, then each argument after one
// blank. An argument (or the path) holding NUL is refused with ERROR_INVALID_PARAMETER: the
// command line would end there.
[[nodiscard]] std::expected<std::wstring, OsError> build_command_line(
    const std::filesystem::path& program, const std::vector<std::string>& arguments);

// A Unicode environment block from "NAME=value" entries: sorted stably by the name in lower
// case (byte-wise), each entry followed by one NUL and the block by one more (an empty
// environment is two NULs). An entry holding NUL, without "=" after its first character, or
// with an empty name, is refused with ERROR_INVALID_PARAMETER.
[[nodiscard]] std::expected<std::wstring, OsError> build_environment_block(
    const std::vector<std::string>& environment);

}  // namespace ql::platform
