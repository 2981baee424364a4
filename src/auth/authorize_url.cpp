#include "auth/authorize_url.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "auth/form_query.hpp"
#include "backend/strict_json.hpp"
#include "core/ascii_case.hpp"

namespace ql::auth {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct TextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

std::optional<std::string> part(CURLU* url, CURLUPart which) {
  char* raw = nullptr;
  if (curl_url_get(url, which, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
  std::unique_ptr<char, TextDeleter> text(raw);
  return std::string(text.get());
}

}  // namespace

std::expected<CheckedAuthorizeUrl, std::string> check_authorize_url(
    std::string_view text, const AuthorizeUrlRules& rules) {
  const auto invalid = [&rules] { return std::unexpected(std::string(rules.invalid)); };
  const auto foreign = [&rules] { return std::unexpected(std::string(rules.foreign)); };
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url || text.find('\0') != std::string_view::npos) return invalid();
  // A browser reads "\" as "/" and drops tabs and line breaks, so such a text can name another
  // host to the browser than to this parser; it is refused, as is any user info.
  const bool ambiguous = std::ranges::any_of(
      text, [](char c) { return c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
  if (ambiguous) return foreign();
  const std::string given(text);
  if (curl_url_set(url.get(), CURLUPART_URL, given.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return invalid();
  const auto scheme = part(url.get(), CURLUPART_SCHEME);
  const auto host = part(url.get(), CURLUPART_HOST);
  if (!scheme || !host) return invalid();
  if (core::ascii_lower(*scheme) != "https" || core::ascii_lower(*host) != rules.host)
    return foreign();
  if (part(url.get(), CURLUPART_USER) || part(url.get(), CURLUPART_PASSWORD) ||
      part(url.get(), CURLUPART_OPTIONS))
    return foreign();
  // What is opened is built from the checked parts: the fixed scheme, the checked host (lower
  // case), then the port, path and query as parsed; never the input's own spelling.
  std::string built = "https://" + std::string(rules.host);
  if (const auto port = part(url.get(), CURLUPART_PORT)) built += ":" + *port;
  const auto path = part(url.get(), CURLUPART_PATH);
  built += path && path->starts_with('/') ? *path : "/";
  const auto query = part(url.get(), CURLUPART_QUERY);
  if (query) built += "?" + *query;
  CheckedAuthorizeUrl checked{.url = std::move(built), .state = std::nullopt};
  int states = 0;
  if (query) {
    for (auto& [name, value] : decode_form_query(*query)) {
      if (name != "state") continue;
      ++states;
      checked.state = std::move(value);
    }
  }
  if (states != 1 || (checked.state && checked.state->empty())) checked.state.reset();
  return checked;
}

std::optional<std::string> read_authorize_start(std::string_view body) {
  return backend::read_strict(body, [](const backend::Json& value) -> std::optional<std::string> {
    backend::RecordReader r(value);
    std::string url = r.text("authorizeUrl");
    if (!r.ok()) return std::nullopt;
    return url;
  });
}

}  // namespace ql::auth
