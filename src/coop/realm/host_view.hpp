// The realm host panel's whole state in one record: the hosting phase and notice, the hosted
// realm's name and join settings, the hub, training and hunt sessions this PC runs with the
// players in them, the realm's bans and the capacity (limits in force, servers in use, memory).
// Also its compact JSON text (the answer of the realm hosting commands), the panel status line
// of realm-host.log, the JSON text of the join request list and the "realm-notice" event that
// tells a player who was removed from a realm or whose realm host went away.
//
// Locks are never nested: the hosted-realm cache lock (released during the fetch), the realm
// host state's mutex (copies only), the registry lock inside its snapshot; the panel status
// line has its own lock, held while the line is compared, appended and stored.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "coop/realm/backend_calls.hpp"
#include "coop/realm/host_log.hpp"
#include "coop/realm/host_state.hpp"
#include "coop/realm/limits_store.hpp"
#include "coop/realm/members.hpp"
#include "coop/session/registry.hpp"
#include "platform/clock.hpp"

namespace ql::coop {

inline constexpr std::string_view kRealmMinePathForView = "/launcher/v1/realms/mine";

// The event and the sentences of the realm notice.
inline constexpr std::string_view kRealmNoticeEvent = "realm-notice";
inline constexpr std::string_view kRealmNoticeKicked = "You were removed from the realm.";
inline constexpr std::string_view kRealmNoticeBanned = "You were banned from this realm.";
inline constexpr std::string_view kRealmNoticeHostOffline = "The realm host went offline.";

// The players and AFK limit shown while stopped when no limits are saved for the server.
inline constexpr std::uint32_t kDefaultViewMaxPlayers = 16;
// An unforced refresh fetches the hosted realm again after this many whole seconds.
inline constexpr std::chrono::seconds kRealmMineRefreshAfter{10};

struct RealmSummary {
  std::string name{};
  bool serving = false;
  std::string join_policy{};
  std::uint32_t join_request_count = 0;
  bool operator==(const RealmSummary&) const = default;
};

struct HubSummary {
  std::string session_id{};
  std::string state{};  // "RUNNING", "RESTARTING" or "STOPPING"
  std::optional<std::string> started_at{};
  std::uint32_t players = 0;
  bool operator==(const HubSummary&) const = default;
};

struct TrainingSummary {
  std::string session_id{};
  std::string state = "RUNNING";
  std::uint32_t players = 0;
  bool operator==(const TrainingSummary&) const = default;
};

struct HuntSummary {
  std::string session_id{};
  std::string hunt_id{};
  std::string state = "RUNNING";
  std::uint32_t players = 0;
  bool operator==(const HuntSummary&) const = default;
};

// Where a player is: "HUB", "TRAINING" or "HUNT", the session, and the hunt id for a hunt.
struct PlayerPlace {
  std::string kind{};
  std::string session_id{};
  std::optional<std::string> hunt_id{};
  bool operator==(const PlayerPlace&) const = default;
};

struct RealmPlayerRow {
  std::string account_id{};
  std::optional<std::string> display_name{};
  PlayerPlace where{};
  std::optional<std::string> since{};
  std::optional<std::string> route{};
  bool operator==(const RealmPlayerRow&) const = default;
};

struct RealmCapacity {
  std::uint32_t max_servers = 1;
  std::uint32_t active_servers = 0;
  std::uint32_t max_players = kDefaultViewMaxPlayers;
  std::optional<std::uint32_t> afk_seconds{};
  std::uint64_t free_mem_mib = 0;
  std::uint64_t total_mem_mib = 0;
  bool operator==(const RealmCapacity&) const = default;
};

struct RealmHostView {
  RealmHostPhase phase = RealmHostPhase::stopped;
  std::optional<RealmHostNotice> notice{};
  std::optional<RealmSummary> realm{};
  std::optional<HubSummary> hub{};
  std::optional<TrainingSummary> training{};
  std::vector<HuntSummary> hunts{};
  std::vector<RealmPlayerRow> players{};
  std::vector<BanView> bans{};
  RealmCapacity capacity{};
  bool operator==(const RealmHostView&) const = default;
};

// The payload of the "realm-notice" event.
struct RealmNotice {
  std::string reason{};  // "KICKED", "BANNED" or "HOST_OFFLINE"
  std::string message{};
  bool operator==(const RealmNotice&) const = default;
};

// What the view asks of the player-host registry: its snapshot of the hosted sessions.
class HostedSessionsSource {
 public:
  virtual ~HostedSessionsSource() = default;
  virtual std::vector<HostedSessionView> hosted_sessions_snapshot() = 0;
};

// The registry itself as that source.
class RegistrySessionsSource final : public HostedSessionsSource {
 public:
  explicit RegistrySessionsSource(PlayerHostRegistry& registry) : registry_(registry) {}
  std::vector<HostedSessionView> hosted_sessions_snapshot() override;

 private:
  PlayerHostRegistry& registry_;
};

// What the view asks of the game launch: the process id of the game this launcher started, 0
// when none runs.
class LaunchedGameSource {
 public:
  virtual ~LaunchedGameSource() = default;
  virtual std::uint32_t launched_game_pid() const = 0;
};

// How the "realm-notice" event reaches the web UI; a failure to deliver is the sink's own.
class RealmNoticeSink {
 public:
  virtual ~RealmNoticeSink() = default;
  virtual void emit_realm_notice_event(std::string_view event, const RealmNotice& notice) = 0;
};

// The application's parts that a refresh uses when it has the application: the official
// backend and the server selection with the data folder for the saved limits.
struct RealmViewApp {
  const backend::OfficialBackend& backend;
  const RealmLimitsEnv& limits;
};

// What every refresh uses.
struct RealmViewEnv {
  RealmHosting& hosting;
  HostedSessionsSource& sessions;
  const LaunchedGameSource& game;
  const platform::Clock& clock = platform::system_clock();
};

// The process-wide values of the panel: the last answer of GET /launcher/v1/realms/mine with the
// time of the last fetch attempt, and the last panel status line written. The composition root
// creates one and hands it down; each value has its own lock.
class RealmHostViewCache {
 public:
  RealmHostViewCache() = default;
  RealmHostViewCache(const RealmHostViewCache&) = delete;
  RealmHostViewCache& operator=(const RealmHostViewCache&) = delete;

 private:
  friend RealmHostView refresh_realm_host_status(RealmHostViewCache& cache, const RealmViewEnv& env,
                                                 const RealmViewApp* app, bool force);
  friend void realm_host_panel_status(RealmHostViewCache& cache, const RealmHostLog& log,
                                      const RealmHostView& view);

  struct MineCache {
    bool fetched = false;  // false: never fetched
    std::optional<HostedRealm> hosted;
    std::chrono::steady_clock::time_point last_attempt{};
  };
  std::mutex mine_lock_;
  MineCache mine_;  // guarded by mine_lock_
  std::mutex status_line_lock_;
  std::string last_panel_status_line_;  // guarded by status_line_lock_
};

// The panel's view. `app` absent (a command's worker failed): no fetch and the default limits
// while stopped. With `app`, the hosted realm is fetched when never fetched, when `force` is set
// or when 10 whole seconds have passed since the last attempt; a failed fetch keeps the earlier
// answer silently. Never fails.
RealmHostView refresh_realm_host_status(RealmHostViewCache& cache, const RealmViewEnv& env,
                                        const RealmViewApp* app, bool force);

// The compact JSON text of the view; none when a text in it is not UTF-8.
std::optional<std::string> write_realm_host_view(const RealmHostView& view);

// The compact JSON text of the join request list; none when a text in it is not UTF-8.
std::optional<std::string> write_join_requests_view(const JoinRequestsAnswer& answer);

// "panel status state=<Phase> sessions=<n> players=<n> hub=<n> training=<n> hunt=<n>".
std::string realm_host_panel_status_line(const RealmHostView& view);

// Appends the panel status line to realm-host.log when it differs from the last one written
// (it is remembered even when the append failed).
void realm_host_panel_status(RealmHostViewCache& cache, const RealmHostLog& log,
                             const RealmHostView& view);

// The notice for the reason code of a realm session leave message, compared exactly: KICKED,
// BANNED, and HOST_OFFLINE, HOST_STOPPED and HOST_LEASE_LOST (all three as HOST_OFFLINE); none
// for any other code.
std::optional<RealmNotice> realm_notice_for(std::string_view code);

// Emits "realm-notice" for a known code; reports nothing.
void emit_realm_notice(RealmNoticeSink& sink, std::string_view code);

}  // namespace ql::coop
