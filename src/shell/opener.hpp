// Opens a URL or a folder in the user's default handler: `xdg-open <target>` (or `gio open
// <target>` where xdg-open is missing), started with an argument vector, never through a shell.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace ql::shell {

std::expected<void, std::string> open_in_system(std::string_view target);

}  // namespace ql::shell
