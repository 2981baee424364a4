// The two threads that keep a hosted realm alive.
//
// The heartbeat thread tells the official backend every 30 seconds that the realm is online and
// with which limits, and once more with online false when hosting ends. The hub watchdog looks
// at the hub every 5 seconds: it restarts a hub whose session ended without a stop request (with
// back-off, giving hosting up when the hub keeps stopping), restarts it on schedule after a long
// uptime and before the relay credential it runs on expires, checks the relay credential every
// 30 minutes and stops training hubs that stayed empty for five minutes.
//
// Lock order: a watchdog round holds the realm host control lock from its stop check to its end;
// inside it the realm host state's mutex is taken only to copy or write fields and is released
// before the registry is asked or a backend call is made. The heartbeat takes no control lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "coop/realm/backend_calls.hpp"
#include "coop/realm/host_log.hpp"
#include "coop/realm/host_state.hpp"
#include "coop/realm/limits_store.hpp"
#include "coop/session/registry.hpp"
#include "core/stop_wait.hpp"
#include "core/strict_json.hpp"
#include "platform/clock.hpp"

namespace ql::coop {

inline constexpr std::string_view kRealmHeartbeatPath = "/launcher/v1/realms/mine/heartbeat";
inline constexpr std::chrono::seconds kRealmHeartbeatPeriod{30};
inline constexpr std::chrono::seconds kHubWatchdogPeriod{5};

inline constexpr std::string_view kRealmHubStoppedRestarting =
    "The realm hub stopped. Starting it again.";
inline constexpr std::string_view kRealmHubKeptStopping =
    "The realm hub kept stopping, so hosting was stopped. Start it again when this PC is steady.";
inline constexpr std::string_view kRealmHubRestartFailedPrefix =
    "Restarting the realm hub failed: ";

// The heartbeat body: {"hosting": {"afkSeconds" (only with an AFK limit), "maxPlayers",
// "maxServers"}, "online": true}, members in name order.
core::OrderedJson realm_heartbeat_body(const RealmHostOptions& limits);
// The closing heartbeat's body: {"online": false}.
core::OrderedJson realm_closing_heartbeat_body();

// What the heartbeat thread uses.
struct RealmHeartbeatEnv {
  RealmHosting* hosting = nullptr;
  const backend::OfficialBackend* app = nullptr;
  RealmHostLog log{};
  const core::StopWait* wait = &core::system_stop_wait();
};

// Sends one heartbeat with `body`; the answer's body is not read.
[[nodiscard]] std::expected<void, RealmApiError> send_realm_heartbeat(
    const backend::OfficialBackend& app, const core::OrderedJson& body);

// The heartbeat thread's body: a heartbeat at once and then every 30 seconds until `stop` is
// requested, then the closing heartbeat, unless a newer start has
// already stored its own heartbeat handle.
void run_realm_heartbeat(const RealmHeartbeatEnv& env, std::stop_token stop);

// The immediate heartbeat of a limits change, sent with the heartbeat thread's body.
class BackendLimitsHeartbeat final : public RealmLimitsHeartbeat {
 public:
  explicit BackendLimitsHeartbeat(const backend::OfficialBackend& app) : app_(app) {}
  [[nodiscard]] std::expected<void, RealmApiError> send_limits_heartbeat(
      const RealmHostOptions& options) override;

 private:
  const backend::OfficialBackend& app_;
};

// What the watchdog does to the hub and to hosting; the hub start and stop code answers it. All
// are called with the realm host control lock held and the state's mutex released.
class RealmHubControl {
 public:
  virtual ~RealmHubControl() = default;
  // Stops the hub session `session_id` (its hub stop request and its session).
  virtual void stop_realm_hub(std::string_view session_id) = 0;
  // The backend's hub stop request for the hub kind "CINDERMOOR" or "TRAINING"; the outcome is
  // not needed.
  virtual void send_hub_stop_request(std::string_view hub_kind) = 0;
  // Whether this PC can host the realm now; the failure is the sentence to show.
  [[nodiscard]] virtual std::expected<void, std::string> check_can_host_realm() = 0;
  // Reports the host's presence before a hub start.
  [[nodiscard]] virtual std::expected<void, std::string> report_host_presence_for_hub() = 0;
  // Starts a hub for `max_players`; its session id, or the sentence of the failure.
  [[nodiscard]] virtual std::expected<std::string, std::string> start_realm_hub(
      std::uint32_t max_players) = 0;
  // Stops hosting with the error notice `error_notice` (the control lock is already held).
  virtual void stop_realm_host(std::string error_notice) = 0;
  // A fresh relay grant's expiry for the session's running generation (none when the grant has
  // none), or the failure text.
  [[nodiscard]] virtual std::expected<std::optional<std::string>, std::string>
  fetch_relay_grant_expiry(std::string_view session_id, std::uint32_t generation) = 0;
};

// What the watchdog asks of the player-host registry.
class HubWatchdogRegistry {
 public:
  virtual ~HubWatchdogRegistry() = default;
  virtual bool is_player_host_session_registered(std::string_view session_id) = 0;
  virtual std::vector<HostedSessionView> player_host_sessions_snapshot() = 0;
  [[nodiscard]] virtual std::expected<void, std::string> stop_player_host_session(
      std::string_view session_id, std::uint32_t generation) = 0;
};

// The launcher's own registry.
class PlayerHostRegistryWatch final : public HubWatchdogRegistry {
 public:
  explicit PlayerHostRegistryWatch(PlayerHostRegistry& registry) : registry_(registry) {}
  bool is_player_host_session_registered(std::string_view session_id) override;
  std::vector<HostedSessionView> player_host_sessions_snapshot() override;
  [[nodiscard]] std::expected<void, std::string> stop_player_host_session(
      std::string_view session_id, std::uint32_t generation) override;

 private:
  PlayerHostRegistry& registry_;
};

// What the watchdog thread uses.
struct HubWatchdogEnv {
  RealmHosting* hosting = nullptr;
  HubWatchdogRegistry* registry = nullptr;
  RealmHubControl* hub = nullptr;
  RealmHostLog log{};
  const platform::Clock* clock = &platform::system_clock();
  const core::StopWait* wait = &core::system_stop_wait();
};

// The watchdog's own memory and its rounds. Its memory starts empty with each new thread.
class HubWatchdog {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  explicit HubWatchdog(const HubWatchdogEnv& env);

  // One round, the control lock already held and the stop handle checked; false when the
  // watchdog thread ends (a phase other than Online or Restarting, or hosting given up).
  bool run_round();

  // One pass of the training hub idle rule at `now`.
  void stop_idle_training_hubs(Instant now);

  const std::optional<Instant>& restart_due() const { return restart_due_; }
  const std::vector<Instant>& restart_history() const { return history_; }

 private:
  void online_round(Instant now, const std::optional<HubSessionRecord>& hub);
  bool restarting_round(Instant now, std::uint32_t max_players);
  std::size_t recent_attempts(Instant now) const;
  std::chrono::seconds back_off(Instant now) const;
  void restart_now(Instant now, std::string_view session_id, std::string message);

  HubWatchdogEnv env_;
  std::vector<Instant> history_;
  std::optional<Instant> restart_due_;
  Instant next_relay_check_;
  std::map<std::string, Instant, std::less<>> idle_since_;
};

// The watchdog thread's body: a round every 5 seconds under the control lock until `stop` is
// requested, or a round ends it.
void run_hub_watchdog(const HubWatchdogEnv& env, std::stop_token stop);

}  // namespace ql::coop
