/*
 * Hands out access tokens per server and keeps a slow refresh from overwriting a newer session. A
 * caller is served from the cache when it can be; otherwise it takes the server's refresh lock,
 * looks again, and exchanges the saved refresh token for a new session. The exchange notes the
 * generation before its request and compares it afterwards, and whatever ends or replaces a
 * session advances that number. The generation mutex is not recursive, so code holding a
 * GenerationGuard must ask the guard for the number and must not call read_session_generation or
 * lookup_cached_access_token.
 */
#include "auth/sessions.hpp"

#include <algorithm>
#include <array>
#include <iostream>

#include "auth/access_token_lifetime.hpp"
#include "backend/calls.hpp"
#include "backend/error_answer.hpp"

namespace ql::auth {
namespace {

using backend::BackendTarget;

// Both limits are in seconds. The cap bounds how long a token is reused whatever its own lifetime
// says, and the margin retires it before it runs out.
constexpr std::uint64_t kMaxTokenUse = 900;
constexpr std::uint64_t kTokenMargin = 90;
constexpr std::string_view kRefreshFallback = "Couldn't restore your launcher session.";

// The refusals that end the session: the backend no longer accepts the saved token, or the
// account may not sign in (by the error code, not by the sentence's words).
bool refusal_ends_session(const backend::Response& answer) {
  static constexpr std::array kCodes{
      std::string_view("AUTH_REFRESH_INVALID"),  std::string_view("AUTH_UNAUTHORIZED"),
      std::string_view("AUTH_ACCOUNT_BANNED"),   std::string_view("AUTH_ACCOUNT_DISABLED"),
      std::string_view("AUTH_APPROVAL_PENDING"), std::string_view("AUTH_APPROVAL_REJECTED")};
  const auto code = backend::read_error_code(answer.body_complete ? answer.body : "");
  return code && std::ranges::find(kCodes, *code) != kCodes.end();
}

std::string_view cant_reach_account_server(const BackendTarget& target) {
  return target.is_official() ? "Couldn't reach the Velmora Games account server."
                              : "Couldn't reach this server.";
}

}  // namespace

// The refresh token travels in the body and no bearer is set, so this works without a valid access
// token. The background revoke builds its exchange with it too.
backend::Request refresh_request(const BackendTarget& target,
                                 const config::BackendSettings& settings,
                                 std::string_view refresh_token) {
  auto request = backend::make_request(
      backend::Method::post, backend::base_url(target, settings) + "/launcher/v1/auth/refresh");
  backend::set_json_body(request, backend::OrderedJson{{"refreshToken", refresh_token},
                                                       {"deviceId", kDeviceId},
                                                       {"deviceName", kDeviceName}});
  return request;
}

// A server that was never advanced has no entry and reads as 0, without one being created.
std::uint64_t Sessions::GenerationGuard::current(std::string_view key) const {
  auto it = sessions_->generations_.find(key);
  return it == sessions_->generations_.end() ? 0 : it->second;
}

// Creates the entry at 0 when needed, so the first advance returns 1.
std::uint64_t Sessions::GenerationGuard::advance(std::string_view key) {
  auto it = sessions_->generations_.find(key);
  if (it == sessions_->generations_.end()) it = sessions_->generations_.emplace(key, 0).first;
  return ++it->second;
}

Sessions::Sessions(SessionsEnv env) : env_(std::move(env)) {}

std::uint64_t Sessions::read_session_generation(std::string_view key) {
  return lock_session_generation().current(key);
}

std::expected<NativeAccount, std::string> Sessions::commit_session(const BackendTarget& target,
                                                                   std::uint64_t generation,
                                                                   const NativeSession& session) {
  // The guard lives until the return, so no other flow can move the generation between the check,
  // the save and the caching.
  GenerationGuard guard = lock_session_generation();
  const std::string_view key = target.server_key();
  if (guard.current(key) != generation) return std::unexpected(std::string(kSessionChanged));
  // If the sign-in began at generation 4, this makes it 5. A refresh that also began at 4 then
  // finds 5 and returns kSessionChanged instead of saving its older token. The number stays
  // advanced even if the save below fails.
  const std::uint64_t now = guard.advance(key);
  store().end_session(target);
  if (auto saved = store().write(target, session.refresh_token); !saved) {
    return std::unexpected(saved.error());
  }
  // Cached under the advanced number, since lookup refuses an entry whose generation is not the
  // current one.
  cache_access_token(target, now, session.access_token);
  return session.account;
}

std::expected<void, std::string> Sessions::discard_session_if_current(const BackendTarget& target,
                                                                      std::uint64_t generation) {
  GenerationGuard guard = lock_session_generation();
  const std::string_view key = target.server_key();
  if (guard.current(key) != generation) return std::unexpected(std::string(kSessionChanged));
  // This also retires the cached access token: its entry carries the old number, so lookup no
  // longer returns it.
  guard.advance(key);
  // A copy the store fails to clear is refused at its next use, which clears it then.
  (void)store().clear(target);
  store().end_session(target);
  return {};
}

void Sessions::cache_access_token(const BackendTarget& target, std::uint64_t generation,
                                  const std::string& token) {
  const auto lifetime = access_token_lifetime(token);
  std::scoped_lock lock(cache_mutex_);
  const std::string_view key = target.server_key();
  auto it = cache_.find(key);
  // A token with an unknown or too short lifetime is not cached, and the entry it would have
  // replaced goes too, so the older token is not served in its place. The check also keeps the
  // unsigned subtraction below from wrapping.
  if (!lifetime || *lifetime < kTokenMargin) {
    if (it != cache_.end()) cache_.erase(it);
    return;
  }
  // A lifetime of 3600 is capped to 900 and gives 810 seconds of use; 300 gives 210. Exactly 90
  // gives 0, and such an entry is never served because lookup needs the time to be before the
  // expiry.
  const auto use = std::chrono::seconds(std::min(*lifetime, kMaxTokenUse) - kTokenMargin);
  CachedToken entry{token, env_.now() + use, generation};
  if (it == cache_.end()) {
    cache_.emplace(key, std::move(entry));
  } else {
    it->second = std::move(entry);
  }
}

std::optional<std::string> Sessions::lookup_cached_access_token(const BackendTarget& target) {
  // The generation lock is released again before the cache lock is taken, so the two are not
  // nested here.
  const std::uint64_t generation = read_session_generation(target.server_key());
  std::scoped_lock lock(cache_mutex_);
  auto it = cache_.find(target.server_key());
  if (it == cache_.end() || it->second.generation != generation ||
      !(env_.now() < it->second.expiry)) {
    return std::nullopt;
  }
  return it->second.token;
}

void Sessions::drop_cached_access_token(const BackendTarget& target) {
  std::scoped_lock lock(cache_mutex_);
  if (auto it = cache_.find(target.server_key()); it != cache_.end()) cache_.erase(it);
}

// Returns the same mutex for a server each time, creating it on first use. The map's own mutex
// covers only this lookup, so one server's refresh does not hold up another's.
std::shared_ptr<std::mutex> Sessions::refresh_lock_for(const BackendTarget& target) {
  std::scoped_lock lock(refresh_map_mutex_);
  auto& slot = refresh_locks_[std::string(target.server_key())];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

std::vector<std::shared_ptr<std::mutex>> Sessions::refresh_locks() {
  std::scoped_lock lock(refresh_map_mutex_);
  std::vector<std::shared_ptr<std::mutex>> locks;
  for (const auto& [key, handle] : refresh_locks_) locks.push_back(handle);
  return locks;
}

std::expected<std::string, std::string> Sessions::get_access_token(const BackendTarget& target) {
  if (auto token = lookup_cached_access_token(target)) return *std::move(token);
  const auto refresh_lock = refresh_lock_for(target);
  std::scoped_lock lock(*refresh_lock);
  // Another caller may have refreshed while this one waited for the lock. Without this second
  // look, each waiting caller would spend a further exchange.
  if (auto token = lookup_cached_access_token(target)) return *std::move(token);
  auto session = refresh_session(target);
  if (!session) return std::unexpected(std::move(session.error()));
  return std::move(session->access_token);
}

std::expected<NativeSession, std::string> Sessions::force_refresh(const BackendTarget& target) {
  const auto refresh_lock = refresh_lock_for(target);
  std::scoped_lock lock(*refresh_lock);
  return refresh_session(target);
}

std::expected<std::string, std::string> Sessions::force_refresh_session(
    const BackendTarget& target) {
  auto session = force_refresh(target);
  if (!session) return std::unexpected(std::move(session.error()));
  return std::move(session->access_token);
}

// The caller must hold the server's refresh lock, as get_access_token and force_refresh do; this
// method does not take it.
std::expected<NativeSession, std::string> Sessions::refresh_session(const BackendTarget& target) {
  if (env_.handoff_pending != nullptr && env_.handoff_pending->load()) {
    return std::unexpected(std::string(kHandoffPending));
  }
  const std::string_view key = target.server_key();
  std::string saved_token;
  std::uint64_t generation = 0;
  {
    // The token and the generation are read under one lock so that they belong to the same
    // session. The lock is let go before the request, so a sign-out need not wait for the network.
    GenerationGuard guard = lock_session_generation();
    auto saved = store().read(target);
    if (!saved) return std::unexpected(std::move(saved.error()));
    if (!*saved) return std::unexpected(std::string(kNoSavedSession));
    saved_token = std::move(**saved);
    generation = guard.current(key);
  }

  auto client = backend::get_backend_client(*env_.clients, *env_.settings, target);
  if (!client) return std::unexpected(std::move(client.error()));
  const backend::SendResult sent =
      client->send(refresh_request(target, *env_.settings, saved_token));
  // The request got no answer, which says nothing about the session: the saved token and the cache
  // stay as they are. The detail goes to the error log, and the caller gets a general sentence.
  if (!sent) {
    std::cerr << "[auth refresh error] " << sent.error().detail << '\n';
    return std::unexpected(std::string(cant_reach_account_server(target)));
  }
  auto answer = backend::read_answer<NativeSession>(
      sent,
      {.not_sent = "", .fallback = kRefreshFallback, .invalid = backend::kInvalidAccountAnswer},
      read_native_session);

  GenerationGuard guard = lock_session_generation();
  if (guard.current(key) != generation) return std::unexpected(std::string(kSessionChanged));
  if (!answer) {
    drop_cached_access_token(target);
    // An unreadable answer with a success status also lands in this branch, but only a listed
    // refusal ends the session.
    if (!sent->success() && refusal_ends_session(*sent)) {
      guard.advance(key);
      // A copy the store fails to clear is refused at its next use, which clears it then.
      (void)store().clear(target);
      store().end_session(target);
    }
    return std::unexpected(std::move(answer.error()));
  }
  // The answer's refresh token replaces the saved one. The generation is not advanced, because
  // this is still the same session.
  if (auto saved = store().write(target, answer->refresh_token); !saved) {
    return std::unexpected(saved.error());
  }
  cache_access_token(target, generation, answer->access_token);
  return *std::move(answer);
}

}  // namespace ql::auth
