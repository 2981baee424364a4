/*
 * Limits account requests to the official backend and sends them. A caller gets its target from
 * require_official_legal_server and passes it to send_legal_request, which finds that target's
 * client, completes the address, sends with the session's token and sorts the outcome into a body,
 * an empty optional or a sentence. The second function does not test the target again, so the
 * first has to come before it.
 */
#include "auth/legal_requests.hpp"

#include "backend/authorised.hpp"
#include "backend/calls.hpp"
#include "backend/clients.hpp"
#include "backend/error_answer.hpp"
#include "servers/selected_server.hpp"

namespace ql::auth {

std::expected<backend::BackendTarget, std::string> require_official_legal_server(
    const servers::ServersEnv& servers, std::optional<std::string_view> server_id) {
  auto target = servers::load_selected_server(servers, server_id);
  // A failed load keeps its own sentence; only a target that loaded and is not official is
  // replaced.
  if (target && !target->is_official()) return std::unexpected(std::string(kLegalOfficialOnly));
  return target;
}

std::expected<LegalAnswer, std::string> send_legal_request(Sessions& sessions,
                                                           const backend::BackendTarget& target,
                                                           backend::Request request,
                                                           std::string_view path,
                                                           const LegalSentences& sentences) {
  const SessionsEnv& env = sessions.env();
  auto client = backend::get_backend_client(*env.clients, *env.settings, target);
  if (!client) return std::unexpected(std::move(client.error()));
  request.url = backend::base_url(target, *env.settings) + std::string(path);
  // Two layers come back: the outer failure is about the token, while an empty inner result means
  // no answer arrived.
  auto sent = backend::send_authorised(*client, sessions, target, request);
  if (!sent) return std::unexpected(std::move(sent.error()));
  if (!*sent) return std::unexpected(std::string(kAccountServerUnreachable));

  const backend::Response& answer = **sent;
  // A body that could not be read whole counts as empty.
  std::string body = answer.body_complete ? answer.body : std::string();
  if (answer.status == 404) return LegalAnswer{};
  if (!answer.success()) {
    const auto code = backend::read_error_code(body);
    if (sentences.validation_failed && code == "AUTH_VALIDATION_FAILED") {
      return std::unexpected(std::string(*sentences.validation_failed));
    }
    return std::unexpected(backend::backend_error_message(answer.status, code, sentences.fallback));
  }
  return LegalAnswer{std::move(body)};
}

}  // namespace ql::auth
