/*
 * Sends a request under a bearer token and renews the token once when the server refuses it; each
 * attempt works on its own copy, so the caller's request stays unchanged.
 */
#include "backend/authorised.hpp"

#include "backend/calls.hpp"

namespace ql::backend {

std::expected<SendResult, std::string> send_authorised(const BackendClient& client,
                                                       TokenProvider& tokens,
                                                       const BackendTarget& target,
                                                       const Request& request) {
  auto token = tokens.get_access_token(target);
  if (!token) return std::unexpected(token.error());
  Request first = request;
  set_bearer(first, *token);
  SendResult sent = client.send(first);
  if (!sent || (sent->status != 401 && sent->status != 403)) return sent;

  // Dropped before the refresh, so that a failed refresh does not leave the refused token cached.
  tokens.drop_cached_access_token(target);
  auto fresh = tokens.force_refresh_session(target);
  if (!fresh) return std::unexpected(fresh.error());
  Request second = request;
  set_bearer(second, *fresh);
  return client.send(second);
}

}  // namespace ql::backend
