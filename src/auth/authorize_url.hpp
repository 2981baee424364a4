// The check of a provider's authorize URL before the browser opens it: an absolute https URL on
// the provider's one host (compared after lower-casing), without user info, and free of the
// characters a browser reads differently from the parser ("\", tab, line breaks and other control
// characters). What is opened is a URL built from the checked parts (scheme, host, port, path,
// query), so the browser gets exactly what was checked.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace ql::auth {

struct AuthorizeUrlRules {
  std::string_view host;
  std::string_view invalid;  // the text does not parse
  std::string_view foreign;  // not https, or another host
};

struct CheckedAuthorizeUrl {
  std::string url;  // built from the checked parts
  // The query's one non-empty `state`, when it has exactly one.
  std::optional<std::string> state;
};

[[nodiscard]] std::expected<CheckedAuthorizeUrl, std::string> check_authorize_url(
    std::string_view text, const AuthorizeUrlRules& rules);

// The authorize answer of a provider start: {"authorizeUrl": text}, other keys ignored.
std::optional<std::string> read_authorize_start(std::string_view body);

}  // namespace ql::auth
