// Opens a URL or a folder in the user's default handler: `xdg-open <target>` (or `gio open
// <target>` where xdg-open is missing), started with an argument vector, never through a shell.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace ql::shell {

std::expected<void, std::string> open_in_system(std::string_view target);

// The folder to show for "reveal an item in its folder": the folder that contains the existing
// item at the absolute `path` (a file, a folder or a link). Refused when the path is relative
// or names nothing; never the item itself, so a reveal opens no file.
std::expected<std::filesystem::path, std::string> containing_folder(std::string_view path);

}  // namespace ql::shell
