/*
 * Keeps the table of co-op sessions behind one marked lock. A start enters the session with the
 * sending end of a new stop channel and hands the receiving end back in a registration, whose
 * destructor removes the entry unless it was released. The setters then fill the entry in through
 * update_entry, and requests that carry a generation reach the entry only while that generation is
 * the one stored. Stop requests copy the senders under the lock and send once it is released. When
 * the last entry leaves, the transport module may be shut down.
 */
#include "coop/session/registry.hpp"

#include <string>
#include <thread>
#include <utility>

#include "core/fatal_exit.hpp"
#include "logs/launcher_log.hpp"

namespace ql::coop {
namespace {

constexpr auto kGoneCheckInterval = std::chrono::milliseconds(50);

// An entry whose kind is not set yet compares unequal to both values, so it does not count as
// hosted. view_of depends on this when it dereferences the kind.
bool is_hosted(const PlayerHostEntry& entry) {
  return entry.session_kind == SessionKind::hosted_hunt ||
         entry.session_kind == SessionKind::hosted_realm_hub;
}

// The caller holds the registry lock and has checked that the entry has a status and a kind, since
// both are dereferenced here without a test. The view holds copies, so it stays valid after both
// locks are released.
HostedSessionView view_of(const std::string& session_id, const PlayerHostEntry& entry) {
  // A status lock marked by a failed holder is read all the same.
  auto status = entry.status->lock();
  return HostedSessionView{
      .session_id = session_id,
      .hunt_id = status->hunt_id,
      .started_at = status->started_at,
      .relay_expires_at = status->relay_expires_at,
      .host_admitted_at = status->host_admitted_at,
      .players = status->players,
      .generation = entry.generation.value_or(0),
      .realm_session = entry.realm_session,
      .map_kind = entry.map_kind,
      .session_kind = *entry.session_kind,
  };
}

}  // namespace

JoinClassification classify_join(const CoopSessionDescriptor& session) {
  const bool hub = session.session_kind == "REALM_HUB";
  JoinClassification joined{.kind = hub ? SessionKind::joined_realm_hub : SessionKind::joined};
  if (session.hub_kind == "CINDERMOOR") {
    joined.map_kind = MapKind::hub_town;
  } else if (session.hub_kind == "TRAINING") {
    joined.map_kind = MapKind::training;
  }
  // A hub counts as a realm session even when it names no realm. For example, REALM_HUB with
  // TRAINING gives a joined realm hub on the training map, while another kind with a realm id and
  // no known hub kind gives a plain joined session on another map, still with the realm flag set.
  joined.realm_session = hub || session.realm_id.has_value();
  return joined;
}

SharedHostedSessionStatus make_hosted_session_status(HostedSessionStatus initial) {
  return std::make_shared<core::MarkedLock<HostedSessionStatus>>(std::move(initial));
}

// --- PlayerHostRegistration ---------------------------------------------------------------------

PlayerHostRegistration::PlayerHostRegistration(PlayerHostRegistration&& other) noexcept
    : registry_(std::exchange(other.registry_, nullptr)),
      session_id_(std::move(other.session_id_)),
      receiver_(std::move(other.receiver_)),
      released_(other.released_) {
  // Moving from an optional leaves it engaged around a moved-from value. The reset makes a later
  // take from the old registration end in the fatal exit instead of yielding a hollow receiver.
  other.receiver_.reset();
}

PlayerHostRegistration::~PlayerHostRegistration() {
  if (registry_ == nullptr || released_) return;
  // Unregistering can throw, for instance out of the transport shutdown, and an exception leaving
  // a destructor would end the process.
  try {
    registry_->unregister_player_host_session(session_id_);
  } catch (...) {
    // The registry's lock is marked by the failure; a destructor reports nothing further.
  }
}

StopReceiver take_stop_receiver(PlayerHostRegistration& registration) {
  if (!registration.receiver_) {
    core::exit_fatally("player-host registration: stop receiver taken twice for session=" +
                       registration.session_id_);
  }
  StopReceiver receiver = std::move(*registration.receiver_);
  // Without this reset the optional would still look full after the move, and a second take would
  // go unnoticed.
  registration.receiver_.reset();
  return receiver;
}

// --- PlayerHostRegistry -------------------------------------------------------------------------

PlayerHostRegistry::PlayerHostRegistry(core::ProcessState& process, logs::SessionLogState& logs,
                                       TransportModuleShutdown& transport)
    : process_(process), logs_(logs), transport_(transport) {}

std::expected<PlayerHostRegistration, std::string> PlayerHostRegistry::begin_player_host_session(
    std::string_view session_id) {
  if (process_.launcher_closing.load())
    return std::unexpected(std::string(kLauncherClosingNoSession));
  auto [sender, receiver] = make_channel<StopMessage>();
  {
    auto table = table_.lock();
    if (table.marked()) return std::unexpected(std::string(kPlayerHostRegistryUnavailable));
    // Looked at again under the lock: the exit clean-up sets the flag before it stops every
    // session, so a session that passed the first look while the launcher began closing is
    // either entered before that stop request collects it or refused here.
    if (process_.launcher_closing.load()) {
      return std::unexpected(std::string(kLauncherClosingNoSession));
    }
    // Checked before emplace, which would keep the existing entry without a word. The caller would
    // then hold a registration for a session that is not its own, and dropping it would remove the
    // running one.
    if (table->contains(session_id)) {
      return std::unexpected(std::string(kPlayerHostSessionAlreadyRunning));
    }
    table->emplace(std::string(session_id), PlayerHostEntry{.stop_sender = std::move(sender)});
  }
  return PlayerHostRegistration(*this, std::string(session_id), std::move(receiver));
}

// True means that the entry was found, not that the change altered anything, so callers with a
// condition of their own report through a captured variable. The change runs with the lock held
// and must not call back into the registry.
bool PlayerHostRegistry::update_entry(std::string_view session_id,
                                      const std::function<void(PlayerHostEntry&)>& change) {
  auto table = table_.lock();
  if (table.marked()) return false;
  const auto found = table->find(session_id);
  if (found == table->end()) return false;
  change(found->second);
  return true;
}

void PlayerHostRegistry::set_session_generation(std::string_view session_id,
                                                std::uint32_t generation) {
  // Until this is set, the entry matches no generation, because an empty optional equals no
  // number. Stop, refresh and handle requests therefore pass it by.
  update_entry(session_id, [&](PlayerHostEntry& entry) { entry.generation = generation; });
}

void PlayerHostRegistry::set_session_kind(std::string_view session_id, SessionKind kind,
                                          MapKind map_kind, bool realm_session) {
  // All three fields change under one hold of the lock, so a snapshot cannot pair the new kind
  // with the old map.
  update_entry(session_id, [&](PlayerHostEntry& entry) {
    entry.session_kind = kind;
    entry.map_kind = map_kind;
    entry.realm_session = realm_session;
  });
}

void PlayerHostRegistry::set_session_server_pid(std::string_view session_id, std::uint32_t pid) {
  update_entry(session_id, [&](PlayerHostEntry& entry) { entry.server_pid = pid; });
}

void PlayerHostRegistry::set_session_transport_handle(std::string_view session_id,
                                                      std::uint32_t handle) {
  update_entry(session_id, [&](PlayerHostEntry& entry) { entry.transport_handle = handle; });
}

void PlayerHostRegistry::set_peer_refresh_stop(std::string_view session_id,
                                               PeerRefreshSender sender) {
  // The sender it replaces, or the one it was given when nothing took it, ends here, after the
  // registry lock is released.
  std::optional<PeerRefreshSender> dropped(std::move(sender));
  update_entry(session_id,
               [&](PlayerHostEntry& entry) { std::swap(entry.peer_refresh_stop, dropped); });
}

void PlayerHostRegistry::attach_session_status(std::string_view session_id,
                                               SharedHostedSessionStatus status) {
  const bool attached =
      update_entry(session_id, [&](PlayerHostEntry& entry) { entry.status = std::move(status); });
  // The line is written after update_entry has returned, so the registry lock is not held during
  // the logging.
  if (!attached) {
    logs::append_current_session_log(
        logs_, "p2p status: no registration for session=" + std::string(session_id) +
                   "; its peers are not listed");
  }
}

void PlayerHostRegistry::classify_join_session(std::string_view session_id,
                                               const CoopSessionDescriptor& session) {
  const JoinClassification joined = classify_join(session);
  set_session_kind(session_id, joined.kind, joined.map_kind, joined.realm_session);
}

void PlayerHostRegistry::unregister_player_host_session(std::string_view session_id) {
  auto table = table_.lock();
  if (table.marked()) return;
  // Erased before the count is logged, so that the count leaves this session out: with two
  // registered, the first to leave logs remaining=1 and the second remaining=0.
  if (const auto found = table->find(session_id); found != table->end()) table->erase(found);
  if (process_.launcher_closing.load()) {
    logs::append_exit_log("shutdown stage=session_unregistered session=" + std::string(session_id) +
                          " remaining=" + std::to_string(table->size()));
  }
  // Still under the lock: no session can register while the module unloads.
  if (table->empty() && process_.launched_game_pid.load() == 0) {
    // With a launched game still running the module stays loaded, and this check is not repeated
    // until the next unregistration.
    transport_.shutdown_transport_module();
  }
}

bool PlayerHostRegistry::is_player_host_session_registered(std::string_view session_id) {
  auto table = table_.lock();
  return !table.marked() && table->contains(session_id);
}

std::vector<HostedSessionView> PlayerHostRegistry::player_host_sessions_snapshot() {
  std::vector<HostedSessionView> views;
  // A marked registry lock is read all the same.
  auto table = table_.lock();
  for (const auto& [session_id, entry] : *table) {
    // A session appears only once both its kind and its status are set. The count behind the
    // host-busy check uses this list, so it leaves out sessions that are still being set up.
    if (is_hosted(entry) && entry.status) views.push_back(view_of(session_id, entry));
  }
  return views;
}

std::optional<std::uint32_t> PlayerHostRegistry::find_running_host_session() {
  auto table = table_.lock();
  if (table.marked()) return std::nullopt;
  // A session whose server has not started yet (a hub starting beside one that is being
  // replaced, say) does not hide another session's running server.
  for (const SessionKind kind : {SessionKind::hosted_realm_hub, SessionKind::hosted_hunt}) {
    // The kinds form the outer loop, so table order matters only within one kind: with a hunt
    // under "a" and a hub under "b", both with servers, the hub's process id is returned.
    for (const auto& [id, entry] : *table) {
      if (entry.session_kind == kind && entry.server_pid) return entry.server_pid;
    }
  }
  return std::nullopt;
}

std::expected<void, std::string> PlayerHostRegistry::stop_player_host_session(
    std::string_view session_id, std::uint32_t generation) {
  std::optional<StopSender> sender;
  {
    auto table = table_.lock();
    if (table.marked()) return std::unexpected(std::string(kPlayerHostRegistryUnavailable));
    const auto found = table->find(session_id);
    // A request meant for generation 3 does not stop a session that now runs generation 4. It ends
    // in the same refusal as an unknown id, because both leave the sender empty.
    if (found != table->end() && found->second.generation == generation) {
      // The copy keeps the channel usable after the lock is released, even if the entry is erased
      // before the send.
      sender.emplace(found->second.stop_sender);
    }
  }
  if (!sender) return std::unexpected(std::string(kPlayerHostGenerationNotRunning));
  if (!sender->send(StopMessage{})) return std::unexpected(std::string(kPlayerHostSupervisorGone));
  return {};
}

std::uint32_t PlayerHostRegistry::stop_all_player_host_sessions() {
  std::vector<StopSender> senders;
  {
    auto table = table_.lock();
    if (table.marked()) return 0;
    senders.reserve(table->size());
    for (const auto& [id, entry] : *table) senders.push_back(entry.stop_sender);
  }
  // A failed send is ignored, so the number returned counts the sessions found in the table, not
  // those that will stop.
  for (const auto& sender : senders) (void)sender.send(StopMessage{});
  return static_cast<std::uint32_t>(senders.size());
}

bool PlayerHostRegistry::wait_player_host_sessions_gone(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    {
      // The inner block releases the lock before the sleep; otherwise the sessions being waited
      // for could not unregister.
      auto table = table_.lock();
      // Behind a marked lock unregistering does nothing, so the table could not become empty and
      // waiting would only use up the limit.
      if (table.marked() || table->empty()) return true;
    }
    // Tested after the table, so even a limit of 0 gets one look. The sleep is not shortened to
    // fit: a limit of 120 ms gives looks at about 0, 50, 100 and 150 ms before the answer is
    // false.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kGoneCheckInterval);
  }
}

void PlayerHostRegistry::shutdown_transport_if_idle() {
  auto table = table_.lock();
  if (table.marked()) return;
  if (table->empty()) transport_.shutdown_transport_module();
}

bool PlayerHostRegistry::request_peer_refresh(std::string_view session_id,
                                              std::uint32_t generation) {
  std::optional<PeerRefreshSender> sender;
  // The result is not needed: an unknown id, a marked lock, another generation and a missing
  // refresh thread all leave the sender empty.
  update_entry(session_id, [&](PlayerHostEntry& entry) {
    if (entry.generation == generation && entry.peer_refresh_stop) {
      sender.emplace(*entry.peer_refresh_stop);
    }
  });
  return sender && sender->send(kPeerRefreshNow);
}

std::optional<std::uint32_t> PlayerHostRegistry::running_transport_handle(
    std::string_view session_id, std::uint32_t generation) {
  std::optional<std::uint32_t> handle;
  update_entry(session_id, [&](PlayerHostEntry& entry) {
    // The stored handle is itself optional and is copied as it is, so a matching generation
    // without a handle still answers none.
    if (entry.generation == generation) handle = entry.transport_handle;
  });
  return handle;
}

// --- RegistryHostSessions -----------------------------------------------------------------------

bool RegistryHostSessions::find_running_host_session() {
  return registry_.find_running_host_session().has_value();
}

std::uint32_t RegistryHostSessions::stop_all_player_host_sessions() {
  return registry_.stop_all_player_host_sessions();
}

bool RegistryHostSessions::wait_player_host_sessions_gone(std::chrono::milliseconds limit) {
  return registry_.wait_player_host_sessions_gone(limit);
}

void RegistryHostSessions::shutdown_transport_module() {
  // Goes straight to the module, without the registry lock and without looking whether sessions
  // remain, unlike shutdown_transport_if_idle.
  transport_.shutdown_transport_module();
}

}  // namespace ql::coop
