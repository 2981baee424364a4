// Opens a URL or a folder in the user's default handler: `xdg-open <target>` (or `gio open
// <target>` where xdg-open is missing), started with an argument vector, never through a shell.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace ql::shell {

[[nodiscard]] std::expected<void, std::string> open_in_system(std::string_view target);

// Opens a URL that must not be seen by other local users (it carries a sign-in's state): the
// opener's and the browser's command lines are readable by every user, so the URL never goes
// into one. A page that forwards the browser to the URL is written to a new file readable by
// this user only (0600, in `private_folder`, which must be a 0700 folder of this user), and the
// file's path is opened instead. Pages left by earlier calls are removed first.
[[nodiscard]] std::expected<void, std::string> open_url_privately(
    std::string_view url, const std::filesystem::path& private_folder);

// The forwarding page for `url` (the URL escaped for an HTML attribute).
std::string forwarding_page(std::string_view url);

// The folder to show for "reveal an item in its folder": the folder that contains the existing
// item at the absolute `path` (a file, a folder or a link). Refused when the path is relative
// or names nothing; never the item itself, so a reveal opens no file.
[[nodiscard]] std::expected<std::filesystem::path, std::string> containing_folder(
    std::string_view path);

}  // namespace ql::shell
