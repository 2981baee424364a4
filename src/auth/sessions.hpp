// Per-server sign-in sessions in memory: session generations, the access-token cache and the
// refresh locks, and the flows that store, discard and refresh a session through the saved
// session store.
//
// Lock order: a server's refresh lock, then the session-generation lock, then the cache lock.
// The store's operations run under the session-generation lock; no HTTP request does. A refresh
// holds its server's refresh lock for the whole exchange, so concurrent callers of
// get_access_token wait for one refresh and then find its token in the cache.
//
// A generation counts the ends and replacements of a server's session (sign-in, registration,
// sign-out, a refused refresh). A flow reads it before its request and stores its result only
// when it has not moved, so late answers of an older session are dropped.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/account_records.hpp"
#include "auth/session_store.hpp"
#include "backend/authorised.hpp"
#include "backend/clients.hpp"
#include "backend/target.hpp"
#include "config/settings.hpp"

namespace ql::auth {

inline constexpr std::string_view kSessionChanged =
    "Your account session changed. Please try again.";
inline constexpr std::string_view kHandoffPending =
    "The launcher is restarting to install its update.";
inline constexpr std::string_view kNoSavedSession = "Your session expired. Sign in again.";
inline constexpr std::string_view kDeviceId = "native-windows-launcher";
inline constexpr std::string_view kDeviceName = "Windows PC";

struct SessionsEnv {
  backend::BackendClients* clients = nullptr;
  const config::BackendSettings* settings = nullptr;
  SessionStore* store = nullptr;
  // Set while the launcher hands over to its update: no refresh runs.
  std::atomic<bool>* handoff_pending = nullptr;
  // The monotonic clock of the token cache; tests steer it.
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
};

class Sessions final : public backend::TokenProvider {
 public:
  explicit Sessions(SessionsEnv env);

  // Holds the session-generation lock while it lives.
  class GenerationGuard {
   public:
    std::uint64_t current(std::string_view key) const;
    std::uint64_t advance(std::string_view key);

   private:
    friend class Sessions;
    GenerationGuard(Sessions& sessions) : sessions_(&sessions), lock_(sessions.generation_mutex_) {}
    Sessions* sessions_;
    std::unique_lock<std::mutex> lock_;
  };

  std::uint64_t read_session_generation(std::string_view key);
  GenerationGuard lock_session_generation() { return GenerationGuard(*this); }

  // Stores a sign-in's session when the generation is still `generation`: advances it, ends what
  // ran under the previous session, saves the refresh token and caches the access token.
  [[nodiscard]] std::expected<NativeAccount, std::string> commit_session(
      const backend::BackendTarget& target, std::uint64_t generation, const NativeSession& session);
  // Advances the generation, clears the saved session and ends what ran under it, when the
  // generation is still `generation`.
  [[nodiscard]] std::expected<void, std::string> discard_session_if_current(
      const backend::BackendTarget& target, std::uint64_t generation);

  // TokenProvider.
  [[nodiscard]] std::expected<std::string, std::string> get_access_token(
      const backend::BackendTarget& target) override;
  void drop_cached_access_token(const backend::BackendTarget& target) override;
  [[nodiscard]] std::expected<std::string, std::string> force_refresh_session(
      const backend::BackendTarget& target) override;

  // The refresh under the server's refresh lock, without looking at the cache.
  [[nodiscard]] std::expected<NativeSession, std::string> force_refresh(
      const backend::BackendTarget& target);

  // Every refresh lock that exists, in the order of their server keys.
  std::vector<std::shared_ptr<std::mutex>> refresh_locks();

  SessionStore& store() { return *env_.store; }
  const SessionsEnv& env() const { return env_; }

 private:
  struct CachedToken {
    std::string token;
    std::chrono::steady_clock::time_point expiry;
    std::uint64_t generation = 0;
  };

  [[nodiscard]] std::expected<NativeSession, std::string> refresh_session(
      const backend::BackendTarget& target);
  void cache_access_token(const backend::BackendTarget& target, std::uint64_t generation,
                          const std::string& token);
  std::optional<std::string> lookup_cached_access_token(const backend::BackendTarget& target);
  std::shared_ptr<std::mutex> refresh_lock_for(const backend::BackendTarget& target);

  SessionsEnv env_;
  std::mutex generation_mutex_;
  std::map<std::string, std::uint64_t, std::less<>> generations_;
  std::mutex cache_mutex_;
  std::map<std::string, CachedToken, std::less<>> cache_;
  std::mutex refresh_map_mutex_;
  std::map<std::string, std::shared_ptr<std::mutex>, std::less<>> refresh_locks_;
};

// POST <base>/launcher/v1/auth/refresh with {"refreshToken", "deviceId", "deviceName"}.
backend::Request refresh_request(const backend::BackendTarget& target,
                                 const config::BackendSettings& settings,
                                 std::string_view refresh_token);

}  // namespace ql::auth
