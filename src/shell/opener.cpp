/*
 * Hands targets to the desktop's opener and reports failures as text. The private route writes a
 * forwarding page under a random name and passes that file's path to open_in_system, so both
 * routes start the opener in one place. Success means that the opener was started; its exit status
 * is not looked at here. containing_folder only works out a path and starts nothing.
 */
#include "shell/opener.hpp"

#include <array>
#include <cstdint>
#include <span>

#include "core/hex.hpp"
#include "platform/os_error.hpp"
#include "platform/private_files.hpp"
#include "platform/random.hpp"
#include "platform/spawn.hpp"

namespace ql::shell {

std::expected<void, std::string> open_in_system(std::string_view target) {
  // A target that starts with "-" would be read as an option of the opener.
  if (target.empty() || target.front() == '-')
    return std::unexpected("Cannot open \"" + std::string(target) + "\".");
  // The handler runs on its own.
  auto started = platform::start_program({"xdg-open", std::string(target)});
  // Only a missing xdg-open leads to gio; another start failure is returned as it is. After the
  // fallback, the error reported is gio's.
  if (!started && platform::is_os_failure(started.error(), platform::OsFailure::not_found)) {
    started = platform::start_program({"gio", "open", std::string(target)});
  }
  if (!started) return std::unexpected(started.error().message());
  return {};
}

namespace {

constexpr std::string_view kPagePrefix = "open-", kPageSuffix = ".html";

// Works in one pass, so an ampersand it inserts is not escaped again: a&"b becomes a&amp;&quot;b.
std::string html_attribute(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string forwarding_page(std::string_view url) {
  const std::string target = html_attribute(url);
  return "<!doctype html><html><head><meta charset=\"utf-8\"><meta name=\"referrer\" "
         "content=\"no-referrer\"><meta http-equiv=\"refresh\" content=\"0;url=" +
         target + "\"><title>Velmora</title></head><body><a href=\"" + target +
         "\">Continue in your browser</a></body></html>\n";
}

std::expected<void, std::string> open_url_privately(std::string_view url,
                                                    const std::filesystem::path& private_folder) {
  std::error_code ec;
  // A folder that cannot be opened gives an empty range here, and a page that cannot be removed is
  // skipped, so neither stops the new page from being tried.
  for (const auto& entry : std::filesystem::directory_iterator(private_folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(kPagePrefix) && name.ends_with(kPageSuffix))
      std::filesystem::remove(entry.path(), ec);
  }
  std::array<std::uint8_t, 16> random{};
  if (auto filled = platform::fill_random(std::as_writable_bytes(std::span(random))); !filled)
    return std::unexpected(filled.error().message());
  const auto page = private_folder / (std::string(kPagePrefix) + core::to_lower_hex(random) +
                                      std::string(kPageSuffix));
  if (auto written = platform::write_new_private_file(page, forwarding_page(url)); !written)
    return std::unexpected(written.error().error.message());
  return open_in_system(page.string());
}

std::expected<std::filesystem::path, std::string> containing_folder(std::string_view path) {
  std::filesystem::path item = std::filesystem::path(path).lexically_normal();
  if (!item.is_absolute()) return std::unexpected("The path must be absolute.");
  // A trailing slash leaves an empty file name, and parent_path would then only strip the slash.
  // "/a/b/" becomes "/a/b" here, so the return below gives "/a" and not the item.
  if (!item.has_filename() && item != item.root_path()) item = item.parent_path();
  std::error_code ec;
  // The link itself is examined, not its target, so a dangling link still counts as existing and
  // its own folder is returned.
  const auto status = std::filesystem::symlink_status(item, ec);
  if (ec || !std::filesystem::exists(status))
    return std::unexpected("Cannot reveal \"" + std::string(path) + "\": it does not exist.");
  return item.parent_path();
}

}  // namespace ql::shell
