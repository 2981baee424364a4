/*
 * Ends or resumes a server's session on this machine. Sign-out and forgetting advance the
 * generation first and hold its lock to the end, so a refresh still waiting for its answer finds
 * the number moved and stores nothing. The network part of a sign-out is handed back as a job,
 * which keeps HTTP out from under that lock.
 */
#include "auth/sign_out.hpp"

#include "backend/calls.hpp"

namespace ql::auth {

std::expected<std::optional<NativeAccount>, std::string> restore_session(
    Sessions& sessions, const backend::BackendTarget& target) {
  auto saved = sessions.store().read(target);
  if (!saved) return std::unexpected(std::move(saved.error()));
  // Having no saved session is a normal result here, whereas the refresh would report it as an
  // error.
  if (!*saved) return std::optional<NativeAccount>{};
  // The refresh reads the saved session again under its own locks.
  auto session = sessions.force_refresh(target);
  if (!session) return std::unexpected(std::move(session.error()));
  return std::optional<NativeAccount>(std::move(session->account));
}

std::expected<std::optional<RevokeJob>, std::string> sign_out(Sessions& sessions,
                                                              const backend::BackendTarget& target,
                                                              bool revoke) {
  auto guard = sessions.lock_session_generation();
  guard.advance(target.server_key());
  sessions.drop_cached_access_token(target);
  // Read before the clear below, because the revoke job needs the token.
  auto saved = sessions.store().read(target);
  // Runs before the read's result is checked, so the game and co-op sessions are ended even when
  // the read failed.
  sessions.store().end_session(target);
  if (!saved) return std::unexpected(std::move(saved.error()));
  if (auto cleared = sessions.store().clear(target); !cleared) {
    return std::unexpected(std::move(cleared.error()));
  }
  if (!revoke || !*saved) return std::optional<RevokeJob>{};
  return std::optional<RevokeJob>(RevokeJob{target, std::move(**saved)});
}

std::expected<void, std::string> forget_session(Sessions& sessions,
                                                const backend::BackendTarget& target) {
  auto guard = sessions.lock_session_generation();
  guard.advance(target.server_key());
  sessions.drop_cached_access_token(target);
  auto cleared = sessions.store().clear(target);
  // Also runs when the clear failed; that failure is returned afterwards.
  sessions.store().end_session(target);
  return cleared;
}

void revoke_launcher_session(Sessions& sessions, const RevokeJob& job) {
  const auto& env = sessions.env();
  auto client = backend::get_backend_client(*env.clients, *env.settings, job.target);
  if (!client) return;
  // Logging out needs an access token, and the job holds only a refresh token, so it is exchanged
  // first.
  const backend::SendResult refreshed =
      client->send(refresh_request(job.target, *env.settings, job.refresh_token));
  if (!refreshed || !refreshed->success() || !refreshed->body_complete) return;
  const auto session = read_native_session(refreshed->body);
  if (!session) return;
  auto logout =
      backend::make_request(backend::Method::post, backend::base_url(job.target, *env.settings) +
                                                       "/launcher/v1/auth/logout");
  backend::set_bearer(logout, session->access_token);
  (void)client->send(logout);  // best effort: nobody waits for the revoke's answer
}

void prepare_launcher_handoff(Sessions& sessions) {
  const auto locks = sessions.refresh_locks();
  if (sessions.env().handoff_pending != nullptr) sessions.env().handoff_pending->store(true);
  // Taking a lock waits for the refresh that holds it. It is released at once, since a refresh
  // that starts after the flag is set returns kHandoffPending before sending anything.
  for (const auto& lock : locks) {
    lock->lock();
    lock->unlock();
  }
}

}  // namespace ql::auth
