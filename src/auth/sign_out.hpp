// Ending and resuming a server's session: restore from the saved session, sign-out (local first,
// the server's session revoked in the background), forgetting the session, and the hand-off
// that freezes refreshes while the launcher replaces itself.
#pragma once
#include <expected>
#include <optional>
#include <string>

#include "auth/account_records.hpp"
#include "auth/sessions.hpp"
#include "backend/target.hpp"

namespace ql::auth {

// The account of a fresh refresh of the saved session; none when there is no saved session.
[[nodiscard]] std::expected<std::optional<NativeAccount>, std::string> restore_session(
    Sessions& sessions, const backend::BackendTarget& target);

// What a sign-out leaves for the background: the signed-out refresh token and its server.
struct RevokeJob {
  backend::BackendTarget target;
  std::string refresh_token;
};

// Advances the generation, drops the cached token, ends what ran under the session and clears
// both saved copies. A revoke job when `revoke` is set and a saved session was found.
[[nodiscard]] std::expected<std::optional<RevokeJob>, std::string> sign_out(
    Sessions& sessions, const backend::BackendTarget& target, bool revoke);

// The same local sign-out without reading the saved session; nothing to revoke.
[[nodiscard]] std::expected<void, std::string> forget_session(Sessions& sessions,
                                                              const backend::BackendTarget& target);

// Exchanges the signed-out token for a session once more and logs that session out. Reports and
// stores nothing.
void revoke_launcher_session(Sessions& sessions, const RevokeJob& job);

// Sets the hand-off flag, then waits for every refresh that runs to end.
void prepare_launcher_handoff(Sessions& sessions);

}  // namespace ql::auth
