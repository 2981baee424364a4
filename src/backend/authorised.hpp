// The authorised call: a request sent with the server's access token and, after a 401 or 403
// answer, once more with the token of a forced session refresh. There is no third attempt, and a
// request that could not be sent is not repeated.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "backend/http_client.hpp"
#include "backend/target.hpp"

namespace ql::backend {

// What the accounts subsystem provides to authorised callers. Failures are the player's
// sentence.
class TokenProvider {
 public:
  virtual ~TokenProvider() = default;
  // A valid access token for the server, from the cache or by refreshing the saved session.
  [[nodiscard]] virtual std::expected<std::string, std::string> get_access_token(
      const BackendTarget& target) = 0;
  virtual void drop_cached_access_token(const BackendTarget& target) = 0;
  // Refreshes the server's session without looking at the cache; the new access token.
  [[nodiscard]] virtual std::expected<std::string, std::string> force_refresh_session(
      const BackendTarget& target) = 0;
};

// The outer failure is a token sentence (no request was sent, or the refresh was refused); the
// inner result is the last send, whatever its status, for the caller's own reading.
[[nodiscard]] std::expected<SendResult, std::string> send_authorised(const BackendClient& client,
                                                                     TokenProvider& tokens,
                                                                     const BackendTarget& target,
                                                                     const Request& request);

}  // namespace ql::backend
