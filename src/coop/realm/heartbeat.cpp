/*
 * Runs the two loops of a hosted realm: one posts its limits to the backend, the other watches the
 * hub and brings it back. Each watchdog round copies the shared state and picks a path by phase.
 * The online path finds trouble, marks the hub restarting and sets `restart_due_`; the restarting
 * path of a later round makes the start attempt and, on success, puts the phase back to online.
 * `history_` holds the times of the attempts and decides both the back-off and when hosting is
 * given up.
 */
#include "coop/realm/heartbeat.hpp"

#include <algorithm>
#include <utility>

#include "core/rfc3339.hpp"

namespace ql::coop {

namespace {

using std::chrono::seconds;

constexpr seconds kRestartWindow{600};
constexpr std::size_t kMaxRestartAttempts = 5;
constexpr seconds kRelayCheckPeriod{1800};
constexpr seconds kRelayRestartMargin{900};
// Between 20 and 23 hours of uptime an empty hub is restarted while one with players runs on.
constexpr seconds kUptimeLimitWithPlayers{82800};
constexpr seconds kUptimeLimitEmpty{72000};
constexpr seconds kTrainingHubIdleLimit{300};

// The pointer leads into `sessions`, so it holds only while that vector lives unchanged; null
// means the snapshot has no such session.
const HostedSessionView* find_session(const std::vector<HostedSessionView>& sessions,
                                      std::string_view session_id) {
  const auto it = std::ranges::find(sessions, session_id, &HostedSessionView::session_id);
  return it == sessions.end() ? nullptr : &*it;
}

}  // namespace

core::OrderedJson realm_heartbeat_body(const RealmHostOptions& limits) {
  core::OrderedJson hosting = core::OrderedJson::object();
  // Without a limit the key is left out, not sent as null; a limit of 0 is present and is sent.
  if (limits.afk_seconds) hosting["afkSeconds"] = *limits.afk_seconds;
  hosting["maxPlayers"] = limits.max_players;
  hosting["maxServers"] = limits.max_servers;
  core::OrderedJson body = core::OrderedJson::object();
  body["hosting"] = std::move(hosting);
  body["online"] = true;
  return body;
}

core::OrderedJson realm_closing_heartbeat_body() {
  core::OrderedJson body = core::OrderedJson::object();
  body["online"] = false;
  return body;
}

std::expected<void, RealmApiError> send_realm_heartbeat(const backend::OfficialBackend& app,
                                                        const core::OrderedJson& body) {
  auto answer = realm_backend_post(app, kRealmHeartbeatPath, body);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return {};
}

void run_realm_heartbeat(const RealmHeartbeatEnv& env, std::stop_token stop) {
  for (;;) {
    RealmHostOptions limits;
    {
      // Copied anew for each beat, so changed limits go out with the next one; the lock is
      // released before the post.
      auto state = env.hosting->realm_host_state().lock();
      limits = state->limits;
    }
    if (auto sent = send_realm_heartbeat(*env.app, realm_heartbeat_body(limits)); !sent) {
      append_realm_host_log(env.log,
                            "realm heartbeat failed: " + realm_hosting_error_text(sent.error()));
    }
    if (!env.wait->wait_for(kRealmHeartbeatPeriod, stop)) break;
  }
  {
    // The stopping side must have cleared the handle by now: this thread's own handle, if still
    // stored, would look like a newer start and the closing beat would be left out.
    auto state = env.hosting->realm_host_state().lock();
    // A newer start has stored its own handle: its heartbeat thread speaks for the realm now.
    if (state->heartbeat_stop) return;
  }
  if (auto sent = send_realm_heartbeat(*env.app, realm_closing_heartbeat_body()); sent) {
    append_realm_host_log(env.log, "realm closed");
  } else {
    append_realm_host_log(env.log,
                          "realm could not be closed: " + realm_hosting_error_text(sent.error()));
  }
}

std::expected<void, RealmApiError> BackendLimitsHeartbeat::send_limits_heartbeat(
    const RealmHostOptions& options) {
  return send_realm_heartbeat(app_, realm_heartbeat_body(options));
}

bool PlayerHostRegistryWatch::is_player_host_session_registered(std::string_view session_id) {
  return registry_.is_player_host_session_registered(session_id);
}

std::vector<HostedSessionView> PlayerHostRegistryWatch::player_host_sessions_snapshot() {
  return registry_.player_host_sessions_snapshot();
}

std::expected<void, std::string> PlayerHostRegistryWatch::stop_player_host_session(
    std::string_view session_id, std::uint32_t generation) {
  return registry_.stop_player_host_session(session_id, generation);
}

HubWatchdog::HubWatchdog(const HubWatchdogEnv& env)
    : env_(env), next_relay_check_(env.clock->steady_now() + kRelayCheckPeriod) {}

bool HubWatchdog::run_round() {
  // This one reading serves the whole round, so due times count from the round's start and not
  // from the end of a slow start attempt.
  const Instant now = env_.clock->steady_now();
  RealmHostPhase phase = RealmHostPhase::stopped;
  std::optional<HubSessionRecord> hub;
  std::uint32_t max_players = 0;
  {
    auto state = env_.hosting->realm_host_state().lock();
    phase = state->phase;
    hub = state->hub;
    max_players = state->limits.max_players;
  }
  switch (phase) {
    case RealmHostPhase::online:
      online_round(now, hub);
      return true;
    case RealmHostPhase::restarting:
      return restarting_round(now, max_players);
    default:
      return false;
  }
}

std::size_t HubWatchdog::recent_attempts(Instant now) const {
  return static_cast<std::size_t>(
      std::ranges::count_if(history_, [&](Instant at) { return now - at < kRestartWindow; }));
}

// The wait grows with the attempts of the last ten minutes, successful ones too. After failed
// starts it is 15 seconds, then 60, because the failed attempt is already in the history; 5
// seconds applies to a hub that ended with no recent attempt.
seconds HubWatchdog::back_off(Instant now) const {
  switch (recent_attempts(now)) {
    case 0:
      return seconds{5};
    case 1:
      return seconds{15};
    default:
      return seconds{60};
  }
}

// Ends the current hub on purpose. The due time is now, without back-off, so the next round makes
// the start attempt, which counts towards the limit like any other; the empty notice clears the
// panel.
void HubWatchdog::restart_now(Instant now, std::string_view session_id, std::string message) {
  append_realm_host_log(env_.log, message);
  env_.hub->stop_realm_hub(session_id);
  mark_hub_restarting(*env_.hosting, std::nullopt);
  restart_due_ = now;
}

void HubWatchdog::online_round(Instant now, const std::optional<HubSessionRecord>& hub) {
  if (!hub) {
    append_realm_host_log(env_.log, "realm online without a hub record; restarting the hub");
    mark_hub_restarting(*env_.hosting, std::string(kRealmHubStoppedRestarting));
    restart_due_ = now;
    return;
  }
  const std::string& id = hub->session_id;
  if (!env_.registry->is_player_host_session_registered(id)) {
    append_realm_host_log(env_.log, "realm hub ended without a stop request session=" + id);
    mark_hub_restarting(*env_.hosting, std::string(kRealmHubStoppedRestarting));
    restart_due_ = now + back_off(now);
    return;
  }

  const auto sessions = env_.registry->player_host_sessions_snapshot();
  const HostedSessionView* entry = find_session(sessions, id);
  const auto uptime = now - hub->started_at;
  const bool has_players = entry != nullptr && !entry->players.empty();
  // A hub missing from the snapshot counts as empty.
  if (has_players ? uptime >= kUptimeLimitWithPlayers : uptime > kUptimeLimitEmpty) {
    restart_now(now, id,
                "scheduled hub restart uptimeSeconds=" +
                    std::to_string(std::chrono::duration_cast<seconds>(uptime).count()));
    return;
  }

  if (entry != nullptr && entry->relay_expires_at) {
    if (const auto expires = core::parse_rfc3339(*entry->relay_expires_at)) {
      // Uses the wall clock because the expiry is a calendar time. The cast cuts fractions off, so
      // 900.9 seconds left reads as 900 and restarts, as does an expiry already past.
      const auto left = std::chrono::duration_cast<seconds>(*expires - env_.clock->now());
      if (left <= kRelayRestartMargin) {
        restart_now(now, id,
                    "hub restart before the relay credential expires secondsLeft=" +
                        std::to_string(left.count()));
        return;
      }
    }
  }

  if (now >= next_relay_check_) {
    // Moved on before the request, so a failed check also waits the full 30 minutes.
    next_relay_check_ = now + kRelayCheckPeriod;
    if (entry != nullptr) {
      const std::string running = entry->relay_expires_at.value_or("unknown");
      const auto fresh = env_.hub->fetch_relay_grant_expiry(id, entry->generation);
      if (!fresh) {
        append_realm_host_log(env_.log, "hub relay credential check failed: " + fresh.error());
      } else if (!*fresh) {
        append_realm_host_log(env_.log,
                              "hub relay credential: running " + running + ", fresh has no expiry");
      } else {
        append_realm_host_log(env_.log, "hub relay credential: running " + running + ", fresh " +
                                            **fresh +
                                            " (the fresh one is not applied to the running hub)");
      }
    }
  }

  stop_idle_training_hubs(now);
}

bool HubWatchdog::restarting_round(Instant now, std::uint32_t max_players) {
  stop_idle_training_hubs(now);
  // No due time means the phase was set to restarting outside this object's rounds; the attempt
  // then falls to the next round.
  if (!restart_due_) {
    restart_due_ = now;
    return true;
  }
  if (now < *restart_due_) return true;
  // When starts fail at once, attempts fall at about 0, 15, 75, 135 and 195 seconds; at 255 all
  // five are still inside the ten-minute window, so hosting ends.
  if (recent_attempts(now) >= kMaxRestartAttempts) {
    append_realm_host_log(env_.log, "realm hub kept stopping; hosting stopped");
    env_.hub->stop_realm_host(std::string(kRealmHubKeptStopping));
    return false;
  }
  // Drops what recent_attempts no longer counts, so the size after the push is this attempt's
  // number, from 1 to 5.
  std::erase_if(history_, [&](Instant at) { return now - at >= kRestartWindow; });
  history_.push_back(now);
  const std::string attempt = std::to_string(history_.size());

  env_.hub->send_hub_stop_request("CINDERMOOR");
  const auto started = [&]() -> std::expected<std::string, std::string> {
    if (auto can_host = env_.hub->check_can_host_realm(); !can_host) {
      return std::unexpected(can_host.error());
    }
    if (auto presence = env_.hub->report_host_presence_for_hub(); !presence) {
      return std::unexpected(presence.error());
    }
    return env_.hub->start_realm_hub(max_players);
  }();
  if (started) {
    auto state = env_.hosting->realm_host_state().lock();
    state->phase = RealmHostPhase::online;
    // The state is already locked here; set_realm_host_notice would lock it a second time.
    replace_realm_host_notice(*state, std::nullopt, RealmHostNoticeKind::info);
    state->hub = HubSessionRecord{.session_id = *started,
                                  .started_at = env_.clock->steady_now(),
                                  .status = HubSessionStatus::running};
    append_realm_host_log(env_.log,
                          "realm hub restarted attempt=" + attempt + " session=" + *started);
    restart_due_.reset();
    return true;
  }
  append_realm_host_log(env_.log,
                        "realm hub restart attempt=" + attempt + " failed: " + started.error());
  // The phase stays restarting, so a later round tries again.
  set_realm_host_error(*env_.hosting, std::string(kRealmHubRestartFailedPrefix) + started.error());
  restart_due_ = now + back_off(now);
  return true;
}

void HubWatchdog::stop_idle_training_hubs(Instant now) {
  auto sessions = env_.registry->player_host_sessions_snapshot();
  std::erase_if(sessions, [](const HostedSessionView& s) {
    return s.session_kind != SessionKind::hosted_realm_hub || s.map_kind != MapKind::training;
  });
  std::erase_if(idle_since_,
                [&](const auto& idle) { return find_session(sessions, idle.first) == nullptr; });
  for (const HostedSessionView& session : sessions) {
    if (!session.players.empty()) {
      idle_since_.erase(session.session_id);
      continue;
    }
    // An earlier time is kept, so the count runs from the first pass that saw the hub empty: first
    // seen empty at 100 seconds, it is stopped by the first pass at 400 or later. A pass that
    // finds players starts the count over.
    const auto [it, fresh] = idle_since_.try_emplace(session.session_id, now);
    if (now - it->second < kTrainingHubIdleLimit) continue;
    append_realm_host_log(
        env_.log, "training hub idle for five minutes; stopping session=" + session.session_id);
    env_.hub->send_hub_stop_request("TRAINING");
    // A refusal means the session is already gone or replaced: nothing is left to stop.
    (void)env_.registry->stop_player_host_session(session.session_id, session.generation);
    idle_since_.erase(it);
  }
}

void run_hub_watchdog(const HubWatchdogEnv& env, std::stop_token stop) {
  HubWatchdog watchdog(env);
  for (;;) {
    if (!env.wait->wait_for(kHubWatchdogPeriod, stop)) return;
    auto gate = env.hosting->realm_host_control_lock().lock();
    // The stop may have come while this thread waited for the lock; without this check a round
    // could restart the hub of a realm just stopped. A holder of the control lock must not join
    // this thread, which may be waiting for that lock.
    if (stop.stop_requested()) return;
    if (!watchdog.run_round()) return;
  }
}

}  // namespace ql::coop
