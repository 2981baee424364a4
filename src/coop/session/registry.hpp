// The process-wide table of the co-op sessions this launcher runs, hosted (a hunt or a realm hub,
// each with its InternalServer and supervisor thread) and joined, keyed by session id behind one
// lock. It decides whether a session may start, addresses stop requests to the generation that
// runs, tells whether a hosted InternalServer runs, lists the hosted sessions, and unloads the
// co-op transport module when the last session leaves.
//
// Lock order: the registry lock is taken only after the realm host state's mutex has been
// released; a session's status lock is taken only while the registry lock is held (by the
// snapshot) or alone, never the other way round. The registry lock is held for table work only,
// and while the transport module shuts down (so no session registers while it unloads). Stop
// messages are always sent after the registry lock is released.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "coop/host_sessions.hpp"
#include "coop/session_records.hpp"
#include "core/channel.hpp"
#include "core/marked_lock.hpp"
#include "core/process_state.hpp"
#include "logs/session_log_state.hpp"

namespace ql::coop {

inline constexpr std::string_view kLauncherClosingNoSession =
    "The launcher is closing; no new player-host session can start.";
inline constexpr std::string_view kPlayerHostRegistryUnavailable =
    "Player-host registry is unavailable.";
inline constexpr std::string_view kPlayerHostSessionAlreadyRunning =
    "This player-host session is already running.";
inline constexpr std::string_view kPlayerHostGenerationNotRunning =
    "That player-host generation is not running.";
inline constexpr std::string_view kPlayerHostSupervisorGone =
    "The player-host supervisor is no longer available.";

using core::ChannelReceiver;
using core::ChannelSender;
using core::ChannelWait;
using core::make_channel;

// A session supervisor's stop channel: its messages carry no data.
struct StopMessage {};
using StopSender = ChannelSender<StopMessage>;
using StopReceiver = ChannelReceiver<StopMessage>;

// The control channel of a realm hub's peer refresh thread: true asks it to stop, false to
// refresh its peers now.
inline constexpr bool kPeerRefreshStop = true;
inline constexpr bool kPeerRefreshNow = false;
using PeerRefreshSender = ChannelSender<bool>;
using PeerRefreshReceiver = ChannelReceiver<bool>;

// ---------------------------------------------------------------------------------------------
// Session records.

// 0 = hosted hunt, 1 = joined session (not a hub), 2 = hosted realm hub, 3 = joined realm hub:
// bit 1 marks realm hubs, bit 0 joined sessions.
enum class SessionKind : std::uint8_t {
  hosted_hunt = 0,
  joined = 1,
  hosted_realm_hub = 2,
  joined_realm_hub = 3,
};

// The map a session runs: the hub town ("CINDERMOOR"), the training map ("TRAINING") or any
// other map.
enum class MapKind : std::uint8_t { hub_town = 0, training = 1, other = 2 };

// One admitted player of a hosted session.
struct HostedPlayer {
  std::string since{};                 // the time of the admission, as text
  std::optional<std::string> route{};  // the route of the admission line, when it gave one
  bool operator==(const HostedPlayer&) const = default;
};

// A hosted session's status, shared by its registry entry, its bootstrap and the threads that
// record admissions, each taking its lock (SharedHostedSessionStatus).
struct HostedSessionStatus {
  std::string hunt_id{};                          // the session's huntDefinitionId
  std::optional<std::string> started_at{};        // launcher log time of the session's set-up
  std::optional<std::string> relay_expires_at{};  // expiry of the relay credential it runs on
  std::optional<std::string> host_admitted_at{};  // when the host's own game client was admitted
  std::map<std::string, HostedPlayer> players{};  // by account id
  bool operator==(const HostedSessionStatus&) const = default;
};
using SharedHostedSessionStatus = std::shared_ptr<core::MarkedLock<HostedSessionStatus>>;

SharedHostedSessionStatus make_hosted_session_status(HostedSessionStatus initial);

// One hosted session as the snapshot lists it.
struct HostedSessionView {
  std::string session_id{};
  std::string hunt_id{};
  std::optional<std::string> started_at{};
  std::optional<std::string> relay_expires_at{};
  std::optional<std::string> host_admitted_at{};
  std::map<std::string, HostedPlayer> players{};
  std::uint32_t generation = 0;  // 0 when none is set
  bool realm_session = false;
  MapKind map_kind = MapKind::other;
  SessionKind session_kind = SessionKind::hosted_hunt;
  bool operator==(const HostedSessionView&) const = default;
};

// How a joined session is classified from its descriptor.
struct JoinClassification {
  SessionKind kind = SessionKind::joined;
  MapKind map_kind = MapKind::other;
  bool realm_session = false;
  bool operator==(const JoinClassification&) const = default;
};
// A joined realm hub when sessionKind is "REALM_HUB", else a joined session; the map from hubKind
// ("CINDERMOOR" the hub town, "TRAINING" the training map, else another map); a realm session
// when it is a realm hub or names a realm.
JoinClassification classify_join(const CoopSessionDescriptor& session);

// One registered session.
struct PlayerHostEntry {
  StopSender stop_sender;
  std::optional<PeerRefreshSender> peer_refresh_stop{};
  std::optional<std::uint32_t> server_pid{};
  std::optional<std::uint32_t> generation{};
  std::optional<std::uint32_t> transport_handle{};
  SharedHostedSessionStatus status{};  // null: none attached
  bool realm_session = false;
  MapKind map_kind = MapKind::other;
  std::optional<SessionKind> session_kind{};
};

// ---------------------------------------------------------------------------------------------
// What the registry asks of the co-op transport module: shutting it down and unloading it (or
// logging that nothing is loaded). The registry calls it while it holds its lock.
class TransportModuleShutdown {
 public:
  virtual ~TransportModuleShutdown() = default;
  virtual void shutdown_transport_module() = 0;
};

class PlayerHostRegistry;

// A session's place in the registry, as begin_player_host_session hands it back. Until it is
// released, dropping it unregisters the session; the code that starts the session's supervisor
// (or join thread) takes the stop receiver out, starts the thread and releases the registration,
// so that from then on that thread alone unregisters.
class PlayerHostRegistration {
 public:
  PlayerHostRegistration(const PlayerHostRegistration&) = delete;
  PlayerHostRegistration& operator=(const PlayerHostRegistration&) = delete;
  PlayerHostRegistration(PlayerHostRegistration&& other) noexcept;
  PlayerHostRegistration& operator=(PlayerHostRegistration&&) = delete;
  ~PlayerHostRegistration();

  const std::string& session_id() const { return session_id_; }
  bool released() const { return released_; }
  // From now on dropping the registration leaves the session registered.
  void release() { released_ = true; }

 private:
  friend class PlayerHostRegistry;
  friend StopReceiver take_stop_receiver(PlayerHostRegistration& registration);
  PlayerHostRegistration(PlayerHostRegistry& registry, std::string session_id,
                         StopReceiver receiver)
      : registry_(&registry), session_id_(std::move(session_id)), receiver_(std::move(receiver)) {}

  PlayerHostRegistry* registry_;  // null once moved from
  std::string session_id_;
  std::optional<StopReceiver> receiver_;
  bool released_ = false;
};

// The registration's stop receiver, moved out. Taking it twice is a program error: the process
// ends.
StopReceiver take_stop_receiver(PlayerHostRegistration& registration);

// The table. Its lock is marked when a holder fails (an exception leaves its critical section,
// for example from the transport shutdown); each operation then answers as its comment says.
class PlayerHostRegistry {
 public:
  // `process` gives launcher_closing and launched_game_pid, `logs` the current launch-session
  // folder for launcher.log; the exit log is the launcher's own. All must outlive the registry.
  PlayerHostRegistry(core::ProcessState& process, logs::SessionLogState& logs,
                     TransportModuleShutdown& transport);
  PlayerHostRegistry(const PlayerHostRegistry&) = delete;
  PlayerHostRegistry& operator=(const PlayerHostRegistry&) = delete;

  // Enters a new session under `session_id`, unless the launcher is closing, the lock is marked
  // or the id is registered already (each its own sentence).
  [[nodiscard]] std::expected<PlayerHostRegistration, std::string> begin_player_host_session(
      std::string_view session_id);

  // The setters overwrite their field(s) of a registered session; an unknown id or a marked lock
  // leaves everything as it was (a sender that is not stored is dropped).
  void set_session_generation(std::string_view session_id, std::uint32_t generation);
  void set_session_kind(std::string_view session_id, SessionKind kind, MapKind map_kind,
                        bool realm_session);
  void set_session_server_pid(std::string_view session_id, std::uint32_t pid);
  void set_session_transport_handle(std::string_view session_id, std::uint32_t handle);
  void set_peer_refresh_stop(std::string_view session_id, PeerRefreshSender sender);
  // Replaces the session's status reference. An unknown id or a marked lock writes
  // "p2p status: no registration for session=<id>; its peers are not listed" to the current
  // launch session's launcher.log.
  void attach_session_status(std::string_view session_id, SharedHostedSessionStatus status);
  // Sets kind, map kind and realm flag of a joined session from its descriptor (classify_join).
  void classify_join_session(std::string_view session_id, const CoopSessionDescriptor& session);

  // Removes the session (closing its stop channel and its peer refresh sender). While the
  // launcher closes it writes "shutdown stage=session_unregistered session=<id> remaining=<n>"
  // to the exit log; when the table is then empty and no launched game runs it shuts the
  // transport module down. All under the lock; an unknown id still logs and checks. A marked
  // lock does nothing.
  void unregister_player_host_session(std::string_view session_id);

  // False for an unknown id and for a marked lock.
  bool is_player_host_session_registered(std::string_view session_id);

  // Every hosted hunt and realm hub that has a status, in the table's order (a marked registry
  // or status lock is read anyway).
  std::vector<HostedSessionView> player_host_sessions_snapshot();

  // The InternalServer process id of a hosted session whose server was started: a realm hub's
  // before a hunt's; none while no hosted server has started. Joined sessions never answer; a
  // marked lock answers none.
  std::optional<std::uint32_t> find_running_host_session();

  // Sends one stop message to the session's supervisor when `generation` is the one that runs.
  [[nodiscard]] std::expected<void, std::string> stop_player_host_session(
      std::string_view session_id, std::uint32_t generation);

  // Sends one stop message to every session; answers how many were addressed (0 and nothing sent
  // when the lock is marked).
  std::uint32_t stop_all_player_host_sessions();

  // Waits, looking every 50 ms, until the table is empty; false when `limit` ran out first. A
  // marked lock answers true.
  bool wait_player_host_sessions_gone(std::chrono::milliseconds limit);

  // Shuts the transport module down, under the lock, when no session is registered (whether or
  // not a launched game runs). A marked lock does nothing.
  void shutdown_transport_if_idle();

  // A refresh-now message to the peer refresh thread of the session, when it is registered, runs
  // `generation` and has a peer refresh sender; true when one was sent.
  bool request_peer_refresh(std::string_view session_id, std::uint32_t generation);

  // The transport session handle of the session, when it is registered, runs `generation` and
  // has one; none otherwise and when the lock is marked.
  std::optional<std::uint32_t> running_transport_handle(std::string_view session_id,
                                                        std::uint32_t generation);

 private:
  friend struct PlayerHostRegistryTestAccess;
  using Table = std::map<std::string, PlayerHostEntry, std::less<>>;
  // Runs `change` on the session's entry under the lock; false for an unknown id or a marked
  // lock.
  bool update_entry(std::string_view session_id,
                    const std::function<void(PlayerHostEntry&)>& change);

  core::ProcessState& process_;
  logs::SessionLogState& logs_;
  TransportModuleShutdown& transport_;
  core::MarkedLock<Table> table_;
};

// The exit handling's view of the registry (HostSessions).
class RegistryHostSessions final : public HostSessions {
 public:
  RegistryHostSessions(PlayerHostRegistry& registry, TransportModuleShutdown& transport)
      : registry_(registry), transport_(transport) {}
  bool find_running_host_session() override;
  std::uint32_t stop_all_player_host_sessions() override;
  bool wait_player_host_sessions_gone(std::chrono::milliseconds limit) override;
  void shutdown_transport_module() override;

 private:
  PlayerHostRegistry& registry_;
  TransportModuleShutdown& transport_;
};

}  // namespace ql::coop
