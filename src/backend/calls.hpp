// The request pattern every backend call follows: the URL from the target's base address and a
// path under /launcher/v1/, the optional Accept-Language and Authorization headers, a compact
// JSON or raw body, and the reading of the answer into a record or one sentence.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/error_answer.hpp"
#include "backend/http_client.hpp"
#include "backend/records.hpp"
#include "backend/target.hpp"
#include "config/settings.hpp"

namespace ql::backend {

struct BackendClients;

inline constexpr std::string_view kInvalidAccountAnswer =
    "The account server returned an invalid response.";

// "Can't reach the Velmora Games server right now." or "Can't reach this server right now.".
std::string_view cant_reach_server(const BackendTarget& target);

// Builders for the request's parts.
Request make_request(Method method, std::string url);
void set_bearer(Request& request, std::string_view access_token);
void set_accept_language(Request& request, std::string_view value);
void set_json_body(Request& request, const OrderedJson& body);
void set_octet_body(Request& request, std::string bytes);
// Appends URL-encoded query parameters ("?k=v&..." or "&k=v..." after an existing query).
void add_query(Request& request, const std::vector<std::pair<std::string, std::string>>& params);

// The sentences a feature supplies for reading an answer.
struct AnswerSentences {
  std::string_view not_sent;  // no HTTP answer
  std::string_view fallback;  // error_from_response's fallback
  std::string_view invalid;   // a 2xx answer whose body does not read
};

// Reads a send result: no answer gives `not_sent`; a status outside 200 to 299 gives
// error_from_response; a 2xx body that is incomplete or does not read gives `invalid`.
template <class Record>
[[nodiscard]] std::expected<Record, std::string> read_answer(
    const SendResult& sent, const AnswerSentences& sentences,
    const std::function<std::optional<Record>(std::string_view)>& reader) {
  if (!sent) return std::unexpected(std::string(sentences.not_sent));
  if (!sent->success()) return std::unexpected(error_from_response(*sent, sentences.fallback));
  std::optional<Record> record;
  if (sent->body_complete) record = reader(sent->body);
  if (!record) return std::unexpected(std::string(sentences.invalid));
  return *std::move(record);
}

// The account policy of a server with an access token the caller already holds; no refresh and
// no repeat (a 401 or 403 is reported like any other error answer).
[[nodiscard]] std::expected<NativePolicy, std::string> fetch_server_policy(
    BackendClients& clients, const config::BackendSettings& settings, const BackendTarget& target,
    std::string_view access_token);

}  // namespace ql::backend
