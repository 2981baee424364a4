/*
 * Handles a repeated start inside the running launcher: the window is dealt with first, then the
 * arguments are filtered by a small URL check and passed on in their order. `app.shell` must be
 * set before this is called.
 */
#include "app/second_instance.hpp"

#include <algorithm>
#include <array>

#include "app/lifecycle.hpp"
#include "auth/deep_links.hpp"
#include "core/ascii_case.hpp"

namespace ql::app {

bool parses_as_absolute_url(std::string_view text) {
  // Leading and trailing spaces and control characters are not part of a URL.
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  // The scheme is what precedes the first colon, so "a b:c" fails on its space and ":x" on its
  // empty scheme.
  const std::string_view scheme = text.substr(0, colon);
  if (!core::is_ascii_letter(scheme[0])) return false;
  if (!std::ranges::all_of(scheme, [](char c) {
        return core::is_ascii_letter_or_digit(c) || c == '+' || c == '-' || c == '.';
      }))
    return false;
  const std::string lower = core::ascii_lower(scheme);
  static constexpr std::array<std::string_view, 5> kSpecial = {"http", "https", "ws", "wss", "ftp"};
  if (std::ranges::find(kSpecial, lower) == kSpecial.end()) return true;
  std::string_view rest = text.substr(colon + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  const auto host_end = rest.find_first_of("/\\?#");
  std::string_view host = rest.substr(0, host_end);
  if (const auto at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
  return !host.empty() && host.front() != ':';
}

void on_second_instance(App app, const std::vector<std::string>& args, const std::string&) {
  if (app.shell->has_window("main"))
    (void)app.shell->focus_window("main");  // a failure is ignored
  else
    spawn_window_rebuild(app);
  // Index 0 is the executable path, not an argument.
  for (std::size_t i = 1; i < args.size(); ++i)
    if (parses_as_absolute_url(args[i]))
      auth::handle_deep_link(app.context.accounts.deep_links(), args[i]);
}

}  // namespace ql::app
