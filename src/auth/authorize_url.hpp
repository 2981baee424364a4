// The check of a provider's authorize URL before the browser opens it: an absolute https URL on
// the provider's one host (compared after lower-casing). What is opened is the URL as the parser
// serialises it, so the browser gets exactly what was checked.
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
  std::string url;  // the parser's serialisation
  // The query's one non-empty `state`, when it has exactly one.
  std::optional<std::string> state;
};

std::expected<CheckedAuthorizeUrl, std::string> check_authorize_url(std::string_view text,
                                                                    const AuthorizeUrlRules& rules);

// The authorize answer of a provider start: {"authorizeUrl": text}, other keys ignored.
std::optional<std::string> read_authorize_start(std::string_view body);

}  // namespace ql::auth
