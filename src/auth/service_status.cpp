/*
 * Asks a backend for its service status and for the account's policy. Both requests find the
 * target's client, send a GET and let read_answer turn the outcome into a typed value or a
 * sentence. They differ in that the status request carries no session token, while the policy
 * request goes through send_authorised.
 */
#include "auth/service_status.hpp"

#include "backend/authorised.hpp"
#include "backend/calls.hpp"
#include "backend/clients.hpp"

namespace ql::auth {
namespace {

std::string_view cant_reach_service(const backend::BackendTarget& target) {
  return target.is_official() ? "Can't reach the Velmora Games service right now."
                              : "Can't reach this server right now.";
}

// The path is joined directly to the base address, so it has to bring its own leading slash.
backend::Request get_request(Sessions& sessions, const backend::BackendTarget& target,
                             std::string_view path) {
  return backend::make_request(
      backend::Method::get,
      backend::base_url(target, *sessions.env().settings) + std::string(path));
}

}  // namespace

std::expected<backend::NativeServerStatus, std::string> check_service_health(
    Sessions& sessions, const backend::BackendTarget& target) {
  const SessionsEnv& env = sessions.env();
  auto client = backend::get_backend_client(*env.clients, *env.settings, target);
  if (!client) return std::unexpected(std::move(client.error()));
  // Sent without the sessions' authorisation step, so a missing or expired token cannot make the
  // health check fail.
  const backend::SendResult sent =
      client->send(get_request(sessions, target, "/launcher/v1/status"));
  return backend::read_answer<backend::NativeServerStatus>(
      sent,
      {.not_sent = cant_reach_service(target),
       .fallback = "Couldn't check the service health.",
       .invalid = backend::kInvalidAccountAnswer},
      backend::read_native_server_status);
}

std::expected<backend::NativePolicy, std::string> fetch_account_policy(
    Sessions& sessions, const backend::BackendTarget& target) {
  const SessionsEnv& env = sessions.env();
  auto client = backend::get_backend_client(*env.clients, *env.settings, target);
  if (!client) return std::unexpected(std::move(client.error()));
  auto sent = backend::send_authorised(*client, sessions, target,
                                       get_request(sessions, target, "/launcher/v1/policy"));
  // Only a token failure ends here; a request that got no answer is in the inner result and takes
  // the not_sent sentence below.
  if (!sent) return std::unexpected(std::move(sent.error()));
  return backend::read_answer<backend::NativePolicy>(
      *sent,
      {.not_sent = backend::cant_reach_server(target),
       .fallback = "Couldn't refresh your account policy.",
       .invalid = backend::kInvalidAccountAnswer},
      backend::read_native_policy);
}

}  // namespace ql::auth
