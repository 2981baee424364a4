#include "auth/authorize_url.hpp"

#include <curl/curl.h>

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
  const std::string given(text);
  if (curl_url_set(url.get(), CURLUPART_URL, given.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return invalid();
  const auto scheme = part(url.get(), CURLUPART_SCHEME);
  const auto host = part(url.get(), CURLUPART_HOST);
  if (!scheme || !host) return invalid();
  if (core::ascii_lower(*scheme) != "https" || core::ascii_lower(*host) != rules.host)
    return foreign();
  // The host is opened as checked (lower case).
  const std::string lower = core::ascii_lower(*host);
  if (curl_url_set(url.get(), CURLUPART_HOST, lower.c_str(), 0) != CURLUE_OK) return invalid();
  auto serialised = part(url.get(), CURLUPART_URL);
  if (!serialised) return invalid();
  CheckedAuthorizeUrl checked{.url = *std::move(serialised), .state = std::nullopt};
  int states = 0;
  if (const auto query = part(url.get(), CURLUPART_QUERY)) {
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
    backend::ObjectReader r(value);
    std::string url = r.text("authorizeUrl");
    if (!r.ok()) return std::nullopt;
    return url;
  });
}

}  // namespace ql::auth
