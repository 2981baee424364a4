/*
 * Gathers the state of realm hosting from the backend, the hosting state, the session registry,
 * the game launch and the memory query into one view, and turns that view into JSON and a log
 * line. A refresh copies what it needs from each source in turn and then works on those copies, so
 * no lock is held while sessions and players are merged. The hosted realm comes from a cache that
 * outlives the call, while sessions, phase and memory are read anew each time. The writers and the
 * status line take a finished view and ask no source again. The realm notices at the end stand
 * apart and map a leave code to an event.
 */
#include "coop/realm/host_view.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/strict_json.hpp"

namespace ql::coop {

std::vector<HostedSessionView> RegistrySessionsSource::hosted_sessions_snapshot() {
  return registry_.player_host_sessions_snapshot();
}

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// Caps instead of wrapping: a count of 4294967296 becomes 4294967295, where a plain cast would
// give 0.
std::uint32_t count32(std::size_t n) {
  return static_cast<std::uint32_t>(
      std::min<std::size_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

bool is_realm_hub(const HostedSessionView& entry) {
  return entry.session_kind == SessionKind::hosted_realm_hub;
}

// Where a player of `entry` is.
PlayerPlace place_of(const HostedSessionView& entry) {
  if (is_realm_hub(entry)) {
    return {std::string(entry.map_kind == MapKind::training ? "TRAINING" : "HUB"), entry.session_id,
            std::nullopt};
  }
  return {"HUNT", entry.session_id, entry.hunt_id};
}

// The limits the panel shows while stopped: the selected server's saved limits, else 16
// players, no AFK limit and the memory rule's server limit.
RealmHostOptions stopped_limits(const RealmViewApp* app,
                                const platform::MemoryStatusSource& memory) {
  // Each step that yields nothing (no application, no data folder, limits that cannot be loaded,
  // no entry for the selected server) falls through to the defaults below.
  if (app != nullptr) {
    if (auto folder = app->limits.data_folder()) {
      if (auto loaded = load_realm_limits(*folder)) {
        const auto it = loaded->servers.find(app->limits.selected_server_id());
        if (it != loaded->servers.end()) return it->second;
      }
    }
  }
  // A failed query leaves the total empty, which the memory rule turns into 1 server. With 12 GiB
  // it gives (24 - 8) / 3 = 5, and with 16 GiB the result 8 is cut to 6.
  std::optional<std::uint64_t> total;
  if (auto status = memory.memory_status()) total = status->total_physical_bytes;
  return {.max_players = kDefaultViewMaxPlayers,
          .max_servers = initial_max_servers(total),
          .afk_seconds = std::nullopt};
}

// The session the host's own game client plays in: among the realm sessions whose host
// admission time is known, the latest admission (as text); a tie goes to the later entry.
std::optional<std::string> host_session(const std::vector<HostedSessionView>& snapshot) {
  // Points into the caller's snapshot, so the id is copied out before returning. Times are
  // compared as text, which follows time order only while they share one fixed-width format.
  const HostedSessionView* best = nullptr;
  for (const auto& entry : snapshot) {
    if (!(is_realm_hub(entry) || entry.realm_session) || !entry.host_admitted_at) continue;
    if (best == nullptr || *entry.host_admitted_at >= *best->host_admitted_at) best = &entry;
  }
  if (best == nullptr) return std::nullopt;
  return best->session_id;
}

using OrderedJson = core::OrderedJson;

// An absent value becomes an explicit null, so the key stays in the output.
OrderedJson optional_text(const std::optional<std::string>& text) {
  return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

OrderedJson optional_number(const std::optional<std::uint32_t>& n) {
  return n ? OrderedJson(*n) : OrderedJson(nullptr);
}

// With its default error handling the library throws from dump when a string holds invalid UTF-8.
// Catching it here turns that into an empty result for both writers.
std::optional<std::string> dump_compact(const OrderedJson& value) {
  try {
    return value.dump();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace

RealmHostView refresh_realm_host_status(RealmHostViewCache& cache, const RealmViewEnv& env,
                                        const RealmViewApp* app, bool force) {
  // The hosted realm: fetched when due, the lock released during the fetch.
  if (app != nullptr) {
    bool fetch = false;
    const auto now = env.clock.steady_now();
    {
      // The lock covers the decision and not the request, so a slow backend does not hold up other
      // refreshes. Two refreshes arriving together can therefore both fetch, and the one that
      // stores last decides what is cached.
      std::lock_guard lock(cache.mine_lock_);
      // The cast drops fractions: 9.9 seconds count as 9 and do not trigger a fetch, 10.0 do. The
      // fetched flag is needed for the first call because a steady clock's zero point is
      // arbitrary, so the default attempt time says nothing about age.
      fetch = !cache.mine_.fetched || force ||
              std::chrono::duration_cast<std::chrono::seconds>(now - cache.mine_.last_attempt) >=
                  kRealmMineRefreshAfter;
    }
    if (fetch) {
      std::optional<MineView> answer;
      if (auto response = realm_backend_get(app->backend, kRealmMinePathForView)) {
        answer = read_mine_view(response->body);
      }
      std::lock_guard lock(cache.mine_lock_);
      if (answer) cache.mine_.hosted = std::move(answer->hosted);
      // Set after a failure too, so a backend that does not answer is not asked again on every
      // unforced refresh. The time is read anew here, which makes the interval run from the end of
      // the request and not from its start.
      cache.mine_.fetched = true;
      cache.mine_.last_attempt = env.clock.steady_now();
    }
  }
  std::optional<HostedRealm> realm;
  {
    std::lock_guard lock(cache.mine_lock_);
    // Runs without the application as well, so a realm cached by an earlier refresh still appears
    // when no fetch is possible.
    realm = cache.mine_.hosted;
  }

  RealmHostView view;
  std::optional<HubSessionRecord> hub_record;
  std::optional<HostAccount> host_account;
  RealmHostOptions limits;
  {
    // One hold of the lock covers all five copies, so phase, notice, hub record, account and
    // limits belong to the same moment. The memory query and the registry snapshot wait until it
    // is released, as the lock order demands.
    auto state = env.hosting.realm_host_state().lock();
    view.phase = state->phase;
    view.notice = state->notice;
    hub_record = state->hub;
    host_account = state->host_account;
    limits = state->limits;
  }
  if (view.phase == RealmHostPhase::stopped) {
    limits = stopped_limits(app, env.hosting.memory());
  }

  // Taken after the hosting state was copied, so the two can differ briefly: a recorded hub may
  // have no entry here, which the fallback after the loop covers.
  const auto snapshot = env.sessions.hosted_sessions_snapshot();

  std::optional<std::string> host_session_id;
  // The host gets a player row only with a recorded account and a running game. Without the
  // process id check, an admission time still in the snapshot would show the host as playing after
  // the game had closed.
  if (host_account && env.game.launched_game_pid() != 0 && !snapshot.empty()) {
    host_session_id = host_session(snapshot);
  }

  // Holds only members that have a name. A player who is not found here is still listed, with a
  // null display name.
  std::map<std::string, std::string, std::less<>> member_names;
  if (realm) {
    for (const auto& member : realm->members) {
      if (member.display_name) member_names[member.account_id] = *member.display_name;
    }
  }

  for (const auto& entry : snapshot) {
    const bool hub = is_realm_hub(entry);
    if (!hub && !entry.realm_session) continue;  // a hunt outside the realm is not shown
    const PlayerPlace place = place_of(entry);
    const bool host_here = host_session_id && *host_session_id == entry.session_id;
    // The account can be read without a check because a host session id is set only when the
    // account is present.
    if (host_here) {
      view.players.push_back({.account_id = host_account->account_id,
                              .display_name = host_account->display_name,
                              .where = place,
                              .since = entry.host_admitted_at,
                              .route = std::nullopt});
    }
    for (const auto& [account_id, player] : entry.players) {
      const auto name = member_names.find(account_id);
      view.players.push_back({.account_id = account_id,
                              .display_name = name == member_names.end()
                                                  ? std::nullopt
                                                  : std::optional<std::string>(name->second),
                              .where = place,
                              .since = player.since,
                              .route = player.route});
    }
    // The host is counted on top of the session's player map, matching the rows just added: the
    // host and 3 players give 4.
    const std::uint32_t players = count32((host_here ? 1 : 0) + entry.players.size());
    // All training sessions share one summary that keeps the first session's id and adds up the
    // players: sessions with 2 and 3 players show as 5. The sum is widened before adding so that,
    // with a 64-bit size, it is capped and does not wrap.
    if (hub && entry.map_kind == MapKind::training) {
      if (!view.training) {
        view.training = TrainingSummary{.session_id = entry.session_id, .players = players};
      } else {
        view.training->players = count32(std::size_t{view.training->players} + players);
      }
    } else if (hub) {
      // The status comes from the hub record, and only when the ids match, so a session other than
      // the recorded one does not take over its RESTARTING or STOPPING. If the snapshot holds
      // several hubs, the last one is shown.
      std::string state = "RUNNING";
      if (hub_record && hub_record->session_id == entry.session_id) {
        state = std::string(hub_session_status_word(hub_record->status));
      }
      view.hub = HubSummary{.session_id = entry.session_id,
                            .state = std::move(state),
                            .started_at = entry.started_at,
                            .players = players};
    } else {
      view.hunts.push_back(
          {.session_id = entry.session_id, .hunt_id = entry.hunt_id, .players = players});
    }
  }
  // Keeps the hub on the panel while the registry does not list it, for example during a restart.
  // The record's start time is a steady clock point, which has no calendar meaning, so no start
  // time is shown.
  if (!view.hub && hub_record) {
    view.hub = HubSummary{.session_id = hub_record->session_id,
                          .state = std::string(hub_session_status_word(hub_record->status)),
                          .started_at = std::nullopt,
                          .players = 0};
  }

  // Must follow the fallback above, since a hub known only from its record counts here too. Online
  // alone is not enough: a hub marked STOPPING makes this false.
  const bool serving =
      view.phase == RealmHostPhase::online && view.hub && view.hub->state == "RUNNING";
  if (realm) {
    view.realm = RealmSummary{.name = realm->name,
                              .serving = serving,
                              .join_policy = realm->join_policy,
                              .join_request_count = realm->join_request_count};
    view.bans = realm->bans;
  }

  // Two separate memory queries, as the panel shows each on its own.
  const auto& memory = env.hosting.memory();
  const auto free_status = memory.memory_status();
  const auto total_status = memory.memory_status();
  // Active servers count the whole snapshot, including hunts outside the realm that the loop
  // skipped. One hub and one such hunt give 2 although one session is shown. Memory is in whole
  // MiB, and a failed query shows as 0.
  view.capacity =
      RealmCapacity{.max_servers = limits.max_servers,
                    .active_servers = count32(snapshot.size()),
                    .max_players = limits.max_players,
                    .afk_seconds = limits.afk_seconds,
                    .free_mem_mib = free_status ? free_status->available_physical_bytes / kMiB : 0,
                    .total_mem_mib = total_status ? total_status->total_physical_bytes / kMiB : 0};
  return view;
}

// Writes every top-level key whatever the view holds: a missing part becomes null and an empty
// list stays an empty array, so a reader can rely on the same set of keys.
std::optional<std::string> write_realm_host_view(const RealmHostView& view) {
  OrderedJson out = OrderedJson::object();
  out["state"] = realm_host_phase_word(view.phase);
  out["notice"] = view.notice ? OrderedJson(view.notice->text) : OrderedJson(nullptr);
  // Without a notice the kind is still written, as "info", next to a null text.
  out["noticeKind"] =
      realm_host_notice_kind_word(view.notice ? view.notice->kind : RealmHostNoticeKind::info);
  if (view.realm) {
    // The library reads a brace list as an object only when each item is a pair that starts with a
    // string. An item of another shape would turn the whole value into an array.
    out["realm"] = OrderedJson{{"name", view.realm->name},
                               {"serving", view.realm->serving},
                               {"joinPolicy", view.realm->join_policy},
                               {"joinRequestCount", view.realm->join_request_count}};
  } else {
    out["realm"] = nullptr;
  }
  if (view.hub) {
    out["hub"] = OrderedJson{{"sessionId", view.hub->session_id},
                             {"state", view.hub->state},
                             {"startedAt", optional_text(view.hub->started_at)},
                             {"players", view.hub->players}};
  } else {
    out["hub"] = nullptr;
  }
  if (view.training) {
    out["training"] = OrderedJson{{"sessionId", view.training->session_id},
                                  {"state", view.training->state},
                                  {"players", view.training->players}};
  } else {
    out["training"] = nullptr;
  }
  // Created as an array explicitly, because a default JSON value is null and would be written as
  // such when there are no hunts.
  OrderedJson hunts = OrderedJson::array();
  for (const auto& hunt : view.hunts) {
    hunts.push_back(OrderedJson{{"sessionId", hunt.session_id},
                                {"huntId", hunt.hunt_id},
                                {"state", hunt.state},
                                {"players", hunt.players}});
  }
  out["hunts"] = std::move(hunts);
  OrderedJson players = OrderedJson::array();
  for (const auto& row : view.players) {
    players.push_back(
        OrderedJson{{"accountId", row.account_id},
                    {"displayName", optional_text(row.display_name)},
                    {"where", OrderedJson{{"kind", row.where.kind},
                                          {"sessionId", row.where.session_id},
                                          {"huntId", optional_text(row.where.hunt_id)}}},
                    {"since", optional_text(row.since)},
                    {"route", optional_text(row.route)}});
  }
  out["players"] = std::move(players);
  OrderedJson bans = OrderedJson::array();
  for (const auto& ban : view.bans) {
    bans.push_back(OrderedJson{{"accountId", ban.account_id},
                               {"displayName", optional_text(ban.display_name)},
                               {"reason", optional_text(ban.reason)},
                               {"at", optional_text(ban.at)}});
  }
  out["bans"] = std::move(bans);
  const auto& c = view.capacity;
  out["capacity"] =
      OrderedJson{{"maxServers", c.max_servers},  {"activeServers", c.active_servers},
                  {"maxPlayers", c.max_players},  {"afkSeconds", optional_number(c.afk_seconds)},
                  {"freeMemMiB", c.free_mem_mib}, {"totalMemMiB", c.total_mem_mib}};
  return dump_compact(out);
}

std::optional<std::string> write_join_requests_view(const JoinRequestsAnswer& answer) {
  OrderedJson requests = OrderedJson::array();
  for (const auto& request : answer.requests) {
    requests.push_back(OrderedJson{{"accountId", request.account_id},
                                   {"displayName", optional_text(request.display_name)},
                                   {"at", optional_text(request.at)}});
  }
  OrderedJson out = OrderedJson::object();
  out["requests"] = std::move(requests);
  out["error"] = optional_text(answer.error);
  return dump_compact(out);
}

// The last three numbers count players by place, not sessions, and add up to the players figure
// for a view built by the refresh. An example is "panel status state=Online sessions=2 players=5
// hub=2 training=0 hunt=3".
std::string realm_host_panel_status_line(const RealmHostView& view) {
  std::size_t hub = 0;
  std::size_t training = 0;
  std::size_t hunt = 0;
  for (const auto& row : view.players) {
    if (row.where.kind == "HUB") ++hub;
    if (row.where.kind == "TRAINING") ++training;
    if (row.where.kind == "HUNT") ++hunt;
  }
  return "panel status state=" + std::string(realm_host_phase_name(view.phase)) +
         " sessions=" + std::to_string(view.capacity.active_servers) +
         " players=" + std::to_string(view.players.size()) + " hub=" + std::to_string(hub) +
         " training=" + std::to_string(training) + " hunt=" + std::to_string(hunt);
}

void realm_host_panel_status(RealmHostViewCache& cache, const RealmHostLog& log,
                             const RealmHostView& view) {
  std::string line = realm_host_panel_status_line(view);
  // Held from the comparison to the store, so two threads with the same new line cannot both
  // append it. The remembered line starts empty and a built line never is, so the first call
  // appends.
  std::lock_guard lock(cache.status_line_lock_);
  if (line == cache.last_panel_status_line_) return;
  append_realm_host_log(log, line);
  // Has to come after the append, since the move gives the text away.
  cache.last_panel_status_line_ = std::move(line);
}

std::optional<RealmNotice> realm_notice_for(std::string_view code) {
  if (code == "KICKED") return RealmNotice{"KICKED", std::string(kRealmNoticeKicked)};
  if (code == "BANNED") return RealmNotice{"BANNED", std::string(kRealmNoticeBanned)};
  // Three different causes reach the player as one reason and one sentence, so the receiver of the
  // event has a single offline case to handle.
  if (code == "HOST_OFFLINE" || code == "HOST_STOPPED" || code == "HOST_LEASE_LOST") {
    return RealmNotice{"HOST_OFFLINE", std::string(kRealmNoticeHostOffline)};
  }
  return std::nullopt;
}

void emit_realm_notice(RealmNoticeSink& sink, std::string_view code) {
  // An unknown code yields no notice, and the sink is then not called at all.
  if (auto notice = realm_notice_for(code))
    sink.emit_realm_notice_event(kRealmNoticeEvent, *notice);
}

}  // namespace ql::coop
