// Realm hosting's process-wide state: one state machine (phase, the notice the host panel shows,
// the running hub session, the hosting account, the limits hosting runs with and the stop
// handles of the heartbeat and hub watchdog threads) behind one mutex, beside the realm host
// control lock and the hub session limits store.
//
// Lock order: the control lock before the state's mutex, never after it; the hub session limits
// store's mutex is never taken while the state's mutex is held, and the player-host registry is
// asked only after the state's mutex has been released. Whoever holds the state's mutex only
// reads and writes fields: no backend call and no wait happens under it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/marked_lock.hpp"
#include "platform/memory_status.hpp"

namespace ql::coop {

// The answer to a host offer when this PC cannot take another hosted session.
inline constexpr std::string_view kHostBusy = "HOST_BUSY";

// Where hosting stands.
enum class RealmHostPhase : std::uint8_t {
  stopped = 0,
  starting = 1,
  online = 2,
  restarting = 3,
  stopping = 4,
};

// "Stopped", "Starting", "Online", "Restarting" or "Stopping": the phase in realm-host.log.
std::string_view realm_host_phase_name(RealmHostPhase phase);
// "stopped", "starting", "online", "restarting" or "stopping": the phase in the panel view.
std::string_view realm_host_phase_word(RealmHostPhase phase);

enum class RealmHostNoticeKind : std::uint8_t { info = 0, error = 1 };

// "info" or "error", as the panel view shows the kind.
std::string_view realm_host_notice_kind_word(RealmHostNoticeKind kind);

// The message the host panel shows until the next action replaces or clears it.
struct RealmHostNotice {
  std::string text;
  RealmHostNoticeKind kind = RealmHostNoticeKind::info;
  bool operator==(const RealmHostNotice&) const = default;
};

enum class HubSessionStatus : std::uint8_t { running, restarting, stopping };

// "RUNNING", "RESTARTING" or "STOPPING".
std::string_view hub_session_status_word(HubSessionStatus status);

// The hub session that hosting runs.
struct HubSessionRecord {
  std::string session_id;                            // the id the backend gave the hub
  std::chrono::steady_clock::time_point started_at;  // when this record was made
  HubSessionStatus status = HubSessionStatus::running;
};

// The signed-in official account that started the hub.
struct HostAccount {
  std::string account_id;
  std::optional<std::string> display_name;
  bool operator==(const HostAccount&) const = default;
};

// The account as the session renewal gave it: a display name that is empty or only white space
// (Unicode White_Space) is not kept; one with text is kept as given.
HostAccount make_host_account(std::string account_id, std::optional<std::string> display_name);

// The limits hosting runs with (maxPlayers 1 to 64, maxServers 1 to 8, afkSeconds 0 to 7200 or
// absent, as the limits store checks them).
struct RealmHostOptions {
  std::uint32_t max_players = 16;
  std::uint32_t max_servers = 1;
  std::optional<std::uint32_t> afk_seconds;
  bool operator==(const RealmHostOptions&) const = default;
};

struct RealmHostState {
  RealmHostPhase phase = RealmHostPhase::stopped;
  // The stop of the heartbeat and watchdog threads (each a std::jthread of the co-op owner);
  // whoever ends or replaces hosting requests them.
  std::optional<std::stop_source> heartbeat_stop;
  std::optional<std::stop_source> watchdog_stop;
  std::optional<RealmHostNotice> notice;
  std::optional<HubSessionRecord> hub;
  std::optional<HostAccount> host_account;
  RealmHostOptions limits;
};

// The notice becomes `text` with `kind`, dropping the old one; none clears it. For callers that
// already hold the state's mutex.
void replace_realm_host_notice(RealmHostState& state, std::optional<std::string> text,
                               RealmHostNoticeKind kind);

// The initial server limit for a machine with `total_physical_bytes` installed (none when the
// memory query failed, which counts as no memory): 1 below 6 GiB, else (2 x GiB - 8) / 3 at most
// 6, counting whole GiB.
std::uint32_t initial_max_servers(std::optional<std::uint64_t> total_physical_bytes);

// The initial state: stopped, nothing running, maxPlayers 16, no AFK limit and the server limit
// of the memory rule above.
RealmHostState realm_host_limit_defaults(const platform::MemoryStatusSource& memory);

// What realm hosting keeps for the life of the process. The composition root creates one and
// hands it down; its state lives until the process ends.
class RealmHosting {
 public:
  explicit RealmHosting(
      const platform::MemoryStatusSource& memory = platform::system_memory_status());
  RealmHosting(const RealmHosting&) = delete;
  RealmHosting& operator=(const RealmHosting&) = delete;

  // The state behind its mutex. A holder that failed half-way leaves it usable: every user takes
  // the lock and uses the state as found, whatever its mark.
  core::MarkedLock<RealmHostState>& realm_host_state() { return state_; }
  // Serialises start, stop, a limits change and a watchdog round; guards no data.
  core::MarkedGate& realm_host_control_lock() { return control_lock_; }
  // The AFK limit handed to the next hub session start.
  core::MarkedLock<std::optional<std::uint32_t>>& hub_session_limits() {
    return hub_session_limits_;
  }
  const platform::MemoryStatusSource& memory() const { return memory_; }

 private:
  const platform::MemoryStatusSource& memory_;
  core::MarkedGate control_lock_;
  core::MarkedLock<std::optional<std::uint32_t>> hub_session_limits_;
  core::MarkedLock<RealmHostState> state_;
};

// What realm hosting asks of the player-host registry: how many sessions its snapshot lists,
// that is the co-op sessions this PC runs. Called without the state's mutex held.
class PlayerHostSessionCount {
 public:
  virtual ~PlayerHostSessionCount() = default;
  virtual std::size_t player_host_session_count() = 0;
};

// "HOST_BUSY" when this PC cannot take another hosted session, else none: only while Online, when
// the registry lists at least the server limit of sessions, when less than 3 whole GiB of
// physical memory are free, or when the memory query fails.
std::optional<std::string> realm_host_busy_reason(RealmHosting& hosting,
                                                  PlayerHostSessionCount& registry);

// Whether this PC hosts anything: a realm in any phase but Stopped, or any registered co-op
// session.
bool is_hosting_active(RealmHosting& hosting, PlayerHostSessionCount& registry);

// The watchdog is bringing the hub back: phase Restarting, the notice becomes `notice_text` as
// info (none clears it), and a hub record keeps its id and start time with status RESTARTING.
void mark_hub_restarting(RealmHosting& hosting, std::optional<std::string> notice_text);

// Replaces the AFK limit of the next hub session start; a store whose earlier holder failed
// keeps its old value.
void set_hub_session_limits(RealmHosting& hosting, std::optional<std::uint32_t> afk_seconds);

// The AFK limit a hub session start hands to the game server; none when the store holds none or
// an earlier holder failed while holding it.
std::optional<std::uint32_t> hub_session_afk_limit(RealmHosting& hosting);

}  // namespace ql::coop
