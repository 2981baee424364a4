// The requests about an official account's legal standing (consent to the legal documents and
// account deletion): they exist for official accounts only, are authorised with one repeat after
// a 401 or 403 answer, and read a 404 as a backend without that service.
#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "auth/sessions.hpp"
#include "backend/calls.hpp"
#include "backend/http_client.hpp"
#include "backend/target.hpp"
#include "servers/servers_state.hpp"

namespace ql::auth {

inline constexpr std::string_view kLegalOfficialOnly =
    "Terms and account deletion belong to Velmora Games accounts. This server keeps its own "
    "accounts and rules.";
inline constexpr std::string_view kAccountServerUnreachable =
    "Couldn't reach the Velmora Games account server.";

// The selected server (see servers::load_selected_server) when it is the official one; a local
// server is refused whether or not its warning was accepted. A realm counts as official.
[[nodiscard]] std::expected<backend::BackendTarget, std::string> require_official_legal_server(
    const servers::ServersEnv& servers, std::optional<std::string_view> server_id);

// How a feature reads the error answers of its request.
struct LegalSentences {
  // The fallback of the error-code table.
  std::string_view fallback;
  // The sentence for an error answer whose code is exactly AUTH_VALIDATION_FAILED; none: the
  // code goes to the table like any other.
  std::optional<std::string_view> validation_failed{};
};

// A 2xx answer's body (empty when it could not be read whole), or none for a 404 answer: the
// backend does not serve this.
using LegalAnswer = std::optional<std::string>;

// Sends `request` (to <base><path>, without Accept-Language) with the server's access token.
// Failures: the token or refresh sentence, the client's sentence, kAccountServerUnreachable when
// no answer came, or the error answer's sentence. The deactivation notice is not looked for: an
// ACCOUNT_DEACTIVATED answer gives the table's sentence for that code.
[[nodiscard]] std::expected<LegalAnswer, std::string> send_legal_request(
    Sessions& sessions, const backend::BackendTarget& target, backend::Request request,
    std::string_view path, const LegalSentences& sentences);

// send_legal_request read as a status view: `not_served` for a 404 answer, else the 2xx body
// through `read` (a body that does not read gives the invalid-answer sentence).
template <class View, class Read>
[[nodiscard]] std::expected<View, std::string> legal_status_request(
    Sessions& sessions, const backend::BackendTarget& target, backend::Request request,
    std::string_view path, const LegalSentences& sentences, const View& not_served, Read read) {
  auto answer = send_legal_request(sessions, target, std::move(request), path, sentences);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (!*answer) return not_served;
  std::optional<View> view = read(**answer);
  if (!view) return std::unexpected(std::string(backend::kInvalidAccountAnswer));
  return *std::move(view);
}

}  // namespace ql::auth
