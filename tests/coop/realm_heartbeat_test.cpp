/*
 * Tests the two background loops of a hosted realm: the heartbeat that reports the host to the
 * backend, and the watchdog that restarts a lost or ageing hub. Both read and change the shared
 * RealmHosting state under its lock and wait through an env pointer, so a test can replace the
 * waiting and move time by hand. The heartbeat tests send real requests to the fake backend, while
 * the watchdog tests use a fake registry and hub that record the calls they get. Most watchdog
 * tests call run_round themselves, advancing the clock first; the last two run the whole loop.
 */
#include "coop/realm/heartbeat.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "coop/coop_owner.hpp"
#include "core/stop_wait.hpp"
#include "realm_fixture.hpp"
#include "testing/fake_shell/file_text.hpp"
#include "testing/support/temp_dir.hpp"
#include "testing/support/test_clock.hpp"
#include "tests/coop/idle_coop.hpp"

namespace ql::coop {
namespace {

using namespace std::chrono_literals;
using std::chrono::seconds;
using Instant = std::chrono::steady_clock::time_point;

// ---------------------------------------------------------------------------------------------
// Heartbeat bodies

struct BodyCase {
  const char* name;
  // Filled in the order maxPlayers, maxServers, afkSeconds; {3, 2, 7200} gives three players, two
  // servers and two hours.
  RealmHostOptions limits;
  // The exact text of the dump, so key order and spacing count.
  const char* json;
};
void PrintTo(const BodyCase& c, std::ostream* os) {
  *os << c.name;
}

class RealmHeartbeatBody : public ::testing::TestWithParam<BodyCase> {};

// Compares text and not parsed values, which is what makes the order of the keys part of the
// check.
TEST_P(RealmHeartbeatBody, WritesTheLimitsInNameOrder) {
  EXPECT_EQ(realm_heartbeat_body(GetParam().limits).dump(), GetParam().json);
}

// An absent AFK limit leaves its key out, whereas 0 is a value and is written. Testing the number
// instead of the optional would lose that difference.
INSTANTIATE_TEST_SUITE_P(
    Limits, RealmHeartbeatBody,
    ::testing::Values(
        BodyCase{"NoAfkLimit",
                 {16, 1, std::nullopt},
                 R"({"hosting":{"maxPlayers":16,"maxServers":1},"online":true})"},
        BodyCase{"AfkLimitZero",
                 {64, 8, 0},
                 R"({"hosting":{"afkSeconds":0,"maxPlayers":64,"maxServers":8},"online":true})"},
        BodyCase{"AfkLimit",
                 {3, 2, 7200},
                 R"({"hosting":{"afkSeconds":7200,"maxPlayers":3,"maxServers":2},"online":true})"}),
    [](const auto& info) { return std::string(info.param.name); });

// The closing body has no hosting member, so the limits are not repeated when the realm goes
// offline.
TEST(RealmHeartbeatBody, ClosingBodyHoldsOnlyOnlineFalse) {
  EXPECT_EQ(realm_closing_heartbeat_body().dump(), R"({"online":false})");
}

// ---------------------------------------------------------------------------------------------
// A clock and a waiter that tests move by hand.

using testing::TestClock;
// 5 March 2026, 10:00 UTC. The relay expiry texts in the tests are either computed from this time
// or lie days after it.
const TestClock::WallTime kHeartbeatWallStart{
    std::chrono::sys_days{std::chrono::year{2026} / 3 / 5} + 10h};
// Well past the clock's epoch, so a time some minutes before the start is still a positive one.
const Instant kHeartbeatSteadyStart = Instant{} + 1000h;

// Counts the waits; each moves the clock by its limit and then runs `on_wait` (the wait's
// number, from 1), which may request a stop. Answers whether a stop was requested.
class CountingWaiter final : public core::StopWait {
 public:
  // Without a clock the waits are only counted and time stands still; the heartbeat tests use it
  // that way, the watchdog tests pass their clock.
  explicit CountingWaiter(TestClock* clock = nullptr) : clock_(clock) {}
  // Never blocks. Returns true when the wait ran its full length and false once a stop is
  // requested. The stop is read last, so one requested inside on_wait already ends the current
  // wait.
  bool wait_for(std::chrono::steady_clock::duration period, std::stop_token stop) const override {
    // Cuts to whole seconds, which loses nothing for the 5 s and 30 s periods expected here.
    const auto limit = std::chrono::duration_cast<seconds>(period);
    limits.push_back(limit);
    if (clock_ != nullptr) clock_->advance(limit);
    // The limit was added above, so the size is this wait's number: 1 on the first call.
    if (on_wait) on_wait(static_cast<int>(limits.size()));
    return !stop.stop_requested();
  }
  // Mutable because wait_for is const in the interface but has to record its calls.
  mutable std::vector<seconds> limits;
  // May stay empty. It runs on the thread that waits, between two rounds of the loop under test.
  std::function<void(int)> on_wait;

 private:
  // Not owned, and null when no time should pass.
  TestClock* clock_;
};

// ---------------------------------------------------------------------------------------------
// The heartbeat thread against the fake backend

class RealmHeartbeatThread : public RealmHostFixture {
 protected:
  // The bodies in the order they were sent. Parsing and dumping them again gives the same form as
  // the expected texts, so the checks do not depend on how the request was spaced.
  std::vector<std::string> heartbeat_bodies() const {
    std::vector<std::string> bodies;
    for (const auto& request : fake.requests_to(kRealmHeartbeatPath)) {
      EXPECT_EQ(request.method, "POST");
      bodies.push_back(core::Json::parse(request.body).dump());
    }
    return bodies;
  }
  // The log file appears with its first line, so a missing file reads as an empty log and not as
  // an error.
  std::string log_text() const {
    return std::filesystem::exists(dir / "realm-host.log")
               ? testing::read_file(dir / "realm-host.log")
               : std::string();
  }

  ::ql::testing::TempDir dir;
  // Only stamps log lines here: the waiter below has no clock, so the time does not move during a
  // test.
  TestClock clock{kHeartbeatWallStart, kHeartbeatSteadyStart};
  RealmHosting hosting;
  CountingWaiter waiter;
  // Its token is the thread's stop signal; on_wait requests the stop at a chosen wait.
  std::stop_source sender;
  // Points to the members above and builds the log path from dir, so it has to be declared after
  // them.
  RealmHeartbeatEnv env{.hosting = &hosting,
                        .app = &app,
                        .log = RealmHostLog{.file = dir / "realm-host.log", .clock = &clock},
                        .wait = &waiter};
};

// Three beats and three waits, then the stop. The limits changed during wait 1 appear from beat 2
// on, which shows that they are read anew for each beat. The third wait reports the stop, and the
// closing body follows as the fourth request.
TEST_F(RealmHeartbeatThread, BeatsAtOnceAndEveryPeriodThenClosesWhenStopped) {
  // The guard is a temporary that lets go at the end of the statement, before the loop starts and
  // needs the state itself.
  hosting.realm_host_state().lock()->limits = RealmHostOptions{16, 1, std::nullopt};
  waiter.on_wait = [&](int n) {
    if (n == 1) hosting.realm_host_state().lock()->limits = RealmHostOptions{8, 2, 600};
    if (n == 3) sender.request_stop();
  };
  run_realm_heartbeat(env, sender.get_token());

  EXPECT_EQ(waiter.limits, (std::vector<seconds>{30s, 30s, 30s}));
  EXPECT_EQ(heartbeat_bodies(),
            (std::vector<std::string>{
                R"({"hosting":{"maxPlayers":16,"maxServers":1},"online":true})",
                R"({"hosting":{"afkSeconds":600,"maxPlayers":8,"maxServers":2},"online":true})",
                R"({"hosting":{"afkSeconds":600,"maxPlayers":8,"maxServers":2},"online":true})",
                R"({"online":false})"}));
  // Matching from the bracket before the message avoids the changing time stamp.
  EXPECT_NE(log_text().find("] realm closed\n"), std::string::npos);
  EXPECT_EQ(log_text().find("failed"), std::string::npos);
}

// When the loop ends while the state holds a heartbeat stop handle, a newer start owns the realm.
// An online=false sent now would close the realm that this start has just opened.
TEST_F(RealmHeartbeatThread, NewerStartsHandleMeansNoClosingBeat) {
  waiter.on_wait = [&](int) {
    // Plays the newer start by filling the slot, which is empty in the test above. It must happen
    // before the stop, as the loop checks it on its way out.
    hosting.realm_host_state().lock()->heartbeat_stop.emplace();
    sender.request_stop();
  };
  run_realm_heartbeat(env, sender.get_token());
  ASSERT_EQ(heartbeat_bodies().size(), 1U);
  EXPECT_NE(heartbeat_bodies()[0].find(R"("online":true)"), std::string::npos);
  EXPECT_EQ(log_text().find("realm closed"), std::string::npos);
}

// Both beats and the closing one get a 500. The loop goes on after each failure, so the count is 3
// requests, 2 lines for failed beats and 1 for the failed closing.
TEST_F(RealmHeartbeatThread, FailuresAreLoggedAndRetried) {
  // Set and not queued, so the same answer serves all three requests.
  fake.set("POST", std::string(kRealmHeartbeatPath), ::ql::testing::Reply::error(500, "BROKEN"));
  waiter.on_wait = [&](int n) {
    if (n == 2) sender.request_stop();
  };
  run_realm_heartbeat(env, sender.get_token());
  EXPECT_EQ(heartbeat_bodies().size(), 3U);
  const std::string log = log_text();
  std::size_t failures = 0;
  // Searches on from one character past the last match, which counts each line once.
  for (auto at = log.find("] realm heartbeat failed: "); at != std::string::npos;
       at = log.find("] realm heartbeat failed: ", at + 1)) {
    ++failures;
  }
  EXPECT_EQ(failures, 2U);
  EXPECT_NE(log.find("] realm could not be closed: "), std::string::npos);
  EXPECT_EQ(log.find("realm closed\n"), std::string::npos);
}

// A thread of the co-op owner waits in real time; a stop request, its own or the owner's,
// wakes it at once for the closing heartbeat.
TEST_F(RealmHeartbeatThread, RealThreadWakesWhenItsStopIsRequested) {
  // Replaces the counting waiter by the real one, so the thread sleeps for its 30 s unless a stop
  // wakes it.
  env.wait = &core::system_stop_wait();
  ::ql::testing::IdleCoopParts idle;
  // The first pass stops the thread through its own stop source, the second through its owner.
  for (const bool by_owner : {false, true}) {
    // Otherwise the loop that waits for the first beat would see the requests of the previous pass
    // and end at once.
    fake.clear_requests();
    CoopOwner owner(idle, idle);
    std::stop_source stop =
        owner.start_thread([this](std::stop_token token) { run_realm_heartbeat(env, token); });
    while (heartbeat_bodies().empty()) std::this_thread::sleep_for(10ms);
    if (by_owner) {
      // No polling in this pass: the check at the end relies on stop() returning after the thread
      // has sent its closing beat.
      owner.stop();
    } else {
      // Waits for the second body before the owner is stopped, so the closing beat must come from
      // this request alone.
      stop.request_stop();
      while (heartbeat_bodies().size() < 2) std::this_thread::sleep_for(10ms);
    }
    owner.stop();
    EXPECT_EQ(heartbeat_bodies().back(), R"({"online":false})");
  }
}

// A single beat sent directly, without the thread. The limits come from the argument and not from
// the hosting state, which this test leaves alone.
TEST_F(RealmHeartbeatThread, LimitsChangeSendsTheHeartbeatBody) {
  BackendLimitsHeartbeat heartbeat(app);
  ASSERT_TRUE(heartbeat.send_limits_heartbeat(RealmHostOptions{4, 1, 30}));
  EXPECT_EQ(heartbeat_bodies(),
            (std::vector<std::string>{
                R"({"hosting":{"afkSeconds":30,"maxPlayers":4,"maxServers":1},"online":true})"}));
}

// ---------------------------------------------------------------------------------------------
// The hub watchdog with a fake registry and a fake hub control

class FakeRegistry final : public HubWatchdogRegistry {
 public:
  bool is_player_host_session_registered(std::string_view id) override {
    return sessions.contains(std::string(id));
  }
  // Hands out copies, so the watchdog works on the sessions as they were at the time of the call.
  std::vector<HostedSessionView> player_host_sessions_snapshot() override {
    std::vector<HostedSessionView> views;
    for (const auto& [id, view] : sessions) views.push_back(view);
    return views;
  }
  // Records the request as "id/generation" and leaves the session registered. A test can therefore
  // see whether the watchdog asks a second time for a session that has not ended yet.
  std::expected<void, std::string> stop_player_host_session(std::string_view id,
                                                            std::uint32_t generation) override {
    stops.push_back(std::string(id) + "/" + std::to_string(generation));
    return {};
  }
  // Returns a reference into the map, which stays valid while other sessions are added, so a test
  // can change the players between rounds. The fixed generation 3 is why the expected stops read
  // "train-1/3".
  HostedSessionView& add(const std::string& id, MapKind map = MapKind::hub_town) {
    auto& view = sessions[id];
    view.session_id = id;
    view.generation = 3;
    view.realm_session = true;
    view.map_kind = map;
    view.session_kind = SessionKind::hosted_realm_hub;
    return view;
  }
  std::map<std::string, HostedSessionView> sessions;
  std::vector<std::string> stops;
};

// Writes each call into one list in the order received, so a test can check the sequence of a
// restart and not just its parts. Failures are switched on through the optional members.
class FakeHub final : public RealmHubControl {
 public:
  explicit FakeHub(TestClock& clock) : clock_(clock) {}
  void stop_realm_hub(std::string_view id) override {
    calls.push_back("stop_hub " + std::string(id));
  }
  void send_hub_stop_request(std::string_view kind) override {
    calls.push_back("stop_request " + std::string(kind));
  }
  // With cannot_host set, the restart has to end here; the call itself is still recorded.
  std::expected<void, std::string> check_can_host_realm() override {
    calls.push_back("check");
    if (cannot_host) return std::unexpected(*cannot_host);
    return {};
  }
  std::expected<void, std::string> report_host_presence_for_hub() override {
    calls.push_back("presence");
    return {};
  }
  // Notes the time before it looks at start_error, so failed starts count as well. The first start
  // answers "hub-2", following the fixture's "hub-1". The new hub is not put into the registry, so
  // it looks gone in the next round unless the test adds it.
  std::expected<std::string, std::string> start_realm_hub(std::uint32_t max_players) override {
    calls.push_back("start " + std::to_string(max_players));
    start_times.push_back(clock_.steady_now());
    if (start_error) return std::unexpected(*start_error);
    return "hub-" + std::to_string(start_times.size() + 1);
  }
  // Keeps the notice apart from the call list, so the text can be compared on its own.
  void stop_realm_host(std::string notice) override {
    calls.push_back("stop_host");
    host_stop_notice = std::move(notice);
  }
  std::expected<std::optional<std::string>, std::string> fetch_relay_grant_expiry(
      std::string_view id, std::uint32_t generation) override {
    calls.push_back("relay " + std::string(id) + "/" + std::to_string(generation));
    return fresh_relay;
  }
  std::vector<std::string> calls;
  std::vector<Instant> start_times;
  std::optional<std::string> cannot_host;
  std::optional<std::string> start_error;
  std::optional<std::string> host_stop_notice;
  // By default a grant without an expiry, which is a success; an unexpected value stands for a
  // failed request.
  std::expected<std::optional<std::string>, std::string> fresh_relay{std::nullopt};

 private:
  TestClock& clock_;
};

class HubWatchdogTest : public ::testing::Test {
 protected:
  // Starts each test with the realm online, room for 12 players and a hub record that begins now.
  // The registry stays empty, so without registry.add("hub-1") the watchdog sees the hub as gone.
  HubWatchdogTest() {
    auto state = hosting.realm_host_state().lock();
    state->phase = RealmHostPhase::online;
    state->limits.max_players = 12;
    state->hub = HubSessionRecord{.session_id = "hub-1", .started_at = clock.steady_now()};
  }
  std::string log_text() const {
    return std::filesystem::exists(dir / "realm-host.log")
               ? testing::read_file(dir / "realm-host.log")
               : std::string();
  }
  // Includes the line break, so the message must end there: "attempt=1" with other text after it
  // does not match.
  bool logged(std::string_view line) const {
    return log_text().find("] " + std::string(line) + "\n") != std::string::npos;
  }
  // Takes the state lock for this one read, so it is not for use while a test still holds the
  // guard.
  RealmHostPhase phase() { return hosting.realm_host_state().lock()->phase; }
  std::optional<RealmHostNotice> notice() { return hosting.realm_host_state().lock()->notice; }
  // Runs rounds 5 seconds apart until one ends the watchdog or `rounds` have run.
  int run_rounds(HubWatchdog& watchdog, int rounds) {
    // The clock moves before each round, so round n runs 5n seconds after the call. Returns the
    // number of the round that ended the watchdog, or 0 if it is still running.
    for (int i = 1; i <= rounds; ++i) {
      clock.advance(5s);
      if (!watchdog.run_round()) return i;
    }
    return 0;
  }

  ::ql::testing::TempDir dir;
  TestClock clock{kHeartbeatWallStart, kHeartbeatSteadyStart};
  RealmHosting hosting;
  FakeRegistry registry;
  FakeHub hub{clock};
  // Leaves out the waiter, because run_round does not wait; the two tests of the whole loop set it
  // themselves.
  HubWatchdogEnv env{.hosting = &hosting,
                     .registry = &registry,
                     .hub = &hub,
                     .log = RealmHostLog{.file = dir / "realm-host.log", .clock = &clock},
                     .clock = &clock};
};

// "YYYY-MM-DDThh:mm:ssZ" of `at`.
std::string rfc3339_text(std::chrono::sys_seconds at) {
  // Splits the time into the whole day and the rest of it. 900 s after the start of the tests
  // gives "2026-03-05T10:15:00Z", and 30 s before it "2026-03-05T09:59:30Z".
  const auto day = std::chrono::floor<std::chrono::days>(at);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss time{at - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

// One Online round's decision.
struct OnlineCase {
  const char* name;
  // The defaults describe a healthy hub: recorded, registered, empty and just started. A case
  // names only what differs.
  bool hub_record = true;
  bool registered = true;
  bool players = false;
  // In milliseconds, so a case can lie just past a limit that is given in seconds.
  std::chrono::milliseconds uptime{0};
  std::optional<std::string> relay{};  // "+N" / "-N": seconds from the wall clock; else as given
  // Expected:
  bool restarting = false;
  // Counted from the round's own time; empty means that no restart may be planned.
  std::optional<seconds> due_in{};
  bool hub_stopped = false;
  // Checked only when a restart is expected. Empty then means that the earlier notice has to be
  // gone.
  std::optional<std::string> notice{};
  // Null skips the log check.
  const char* log = nullptr;
};
void PrintTo(const OnlineCase& c, std::ostream* os) {
  *os << c.name;
}

class HubWatchdogOnline : public HubWatchdogTest,
                          public ::testing::WithParamInterface<OnlineCase> {};

// Shapes the state, runs one round and compares the phase, the due time, the calls to the hub and
// the log. The round must return true in all cases, since a planned restart keeps the watchdog
// going.
TEST_P(HubWatchdogOnline, DecidesWhetherToRestart) {
  const OnlineCase& c = GetParam();
  // Built before the clock moves, so long uptimes also make its relay check fall due in the same
  // round.
  HubWatchdog watchdog(env);
  if (!c.hub_record) hosting.realm_host_state().lock()->hub.reset();
  if (c.registered) {
    auto& view = registry.add("hub-1");
    if (c.players) view.players["p1"] = HostedPlayer{.since = "now"};
    if (c.relay) {
      if (c.relay->starts_with('+') || c.relay->starts_with('-')) {
        // Rounded down because the text carries whole seconds. stoi reads the sign, so "+901" is
        // added and "-30" subtracted.
        const auto at = std::chrono::floor<seconds>(clock.now()) + seconds{std::stoi(*c.relay)};
        view.relay_expires_at = rfc3339_text(at);
      } else {
        view.relay_expires_at = *c.relay;
      }
    }
  }
  // The record began at the fixture's start time, so this advance is the hub's whole uptime.
  clock.advance(c.uptime);
  const Instant now = clock.steady_now();
  // An old error in place lets the test tell a notice that was cleared from one that was not
  // touched.
  hosting.realm_host_state().lock()->notice = RealmHostNotice{"old", RealmHostNoticeKind::error};

  EXPECT_TRUE(watchdog.run_round());

  EXPECT_EQ(phase(), c.restarting ? RealmHostPhase::restarting : RealmHostPhase::online);
  if (c.due_in) {
    EXPECT_EQ(watchdog.restart_due(), now + *c.due_in);
  } else {
    EXPECT_FALSE(watchdog.restart_due());
  }
  const std::vector<std::string> stopped{"stop_hub hub-1"};
  std::vector<std::string> hub_calls = hub.calls;
  // The relay check that falls due after 1800 s is not part of this decision and would disturb the
  // comparison for the long uptimes.
  std::erase_if(hub_calls, [](const std::string& call) { return call.starts_with("relay "); });
  EXPECT_EQ(hub_calls, c.hub_stopped ? stopped : std::vector<std::string>{});
  if (c.restarting) {
    EXPECT_EQ(notice(), c.notice ? std::optional(RealmHostNotice{*c.notice}) : std::nullopt);
    if (c.hub_record) {
      // Skipped without a record, as there is no status to read.
      EXPECT_EQ(hosting.realm_host_state().lock()->hub->status, HubSessionStatus::restarting);
    }
  }
  if (c.log != nullptr) {
    EXPECT_TRUE(logged(c.log)) << log_text();
  }
  // Planning is not an attempt: the history fills when a restart is tried.
  EXPECT_TRUE(watchdog.restart_history().empty());
}

// Shown when the hub went away by itself. The planned restarts in the table expect no notice.
const std::string kStopped(kRealmHubStoppedRestarting);

// Pins each limit from both sides. An empty hub restarts past 72000 s (20 h) but not at it, one
// with players at 82800 s (23 h) itself, and a relay credential counts as expiring from 900 s
// left. A hub that vanished waits 5 s; the planned restarts are due at once, after the running hub
// is stopped. A relay date that cannot be read has no effect.
INSTANTIATE_TEST_SUITE_P(
    Decisions, HubWatchdogOnline,
    ::testing::Values(
        OnlineCase{.name = "HealthyHub"},
        OnlineCase{.name = "NoHubRecord",
                   .hub_record = false,
                   .restarting = true,
                   .due_in = 0s,
                   .notice = kStopped,
                   .log = "realm online without a hub record; restarting the hub"},
        OnlineCase{.name = "HubGone",
                   .registered = false,
                   .restarting = true,
                   .due_in = 5s,
                   .notice = kStopped,
                   .log = "realm hub ended without a stop request session=hub-1"},
        OnlineCase{.name = "EmptyAt72000", .uptime = 72000s},
        OnlineCase{.name = "EmptyJustPast72000",
                   .uptime = 72000s + 1ms,
                   .restarting = true,
                   .due_in = 0s,
                   .hub_stopped = true,
                   .log = "scheduled hub restart uptimeSeconds=72000"},
        OnlineCase{.name = "PlayersPast72000", .players = true, .uptime = 82799s},
        OnlineCase{.name = "PlayersAt82800",
                   .players = true,
                   .uptime = 82800s,
                   .restarting = true,
                   .due_in = 0s,
                   .hub_stopped = true,
                   .log = "scheduled hub restart uptimeSeconds=82800"},
        OnlineCase{.name = "RelayIn901", .relay = "+901"},
        OnlineCase{.name = "RelayIn900",
                   .relay = "+900",
                   .restarting = true,
                   .due_in = 0s,
                   .hub_stopped = true,
                   .log = "hub restart before the relay credential expires secondsLeft=900"},
        OnlineCase{.name = "RelayExpired",
                   .relay = "-30",
                   .restarting = true,
                   .due_in = 0s,
                   .hub_stopped = true,
                   .log = "hub restart before the relay credential expires secondsLeft=-30"},
        OnlineCase{.name = "RelayNotADate", .relay = "soon"}),
    [](const auto& info) { return std::string(info.param.name); });

// These phases belong to a stop or a start in progress, so the round returns false and must not
// touch the hub.
TEST_F(HubWatchdogTest, OtherPhasesEndTheWatchdog) {
  for (const auto other :
       {RealmHostPhase::stopped, RealmHostPhase::starting, RealmHostPhase::stopping}) {
    hosting.realm_host_state().lock()->phase = other;
    HubWatchdog watchdog(env);
    EXPECT_FALSE(watchdog.run_round());
  }
  EXPECT_TRUE(hub.calls.empty());
}

// No started hub is ever registered, so each one is missing again one round later. The restarts
// succeed every time, yet the waits still grow from 5 s to 15 s and 60 s: a successful start does
// not reset the count of attempts.
TEST_F(HubWatchdogTest, HubThatKeepsDisappearingBacksOff) {
  HubWatchdog watchdog(env);
  std::vector<seconds> waits;  // from the round that saw the hub gone to the restart
  std::optional<Instant> gone_at;
  // The limit of 400 rounds keeps a watchdog that stops restarting from hanging the test.
  for (int round = 0; round < 400 && hub.start_times.size() < 4; ++round) {
    clock.advance(5s);
    const auto before = hub.start_times.size();
    const bool was_online = phase() == RealmHostPhase::online;
    ASSERT_TRUE(watchdog.run_round());
    // Notes the round in which the phase changed; the wait is measured from there to the start
    // that follows.
    if (was_online && phase() == RealmHostPhase::restarting) gone_at = clock.steady_now();
    if (hub.start_times.size() > before) {
      waits.push_back(std::chrono::duration_cast<seconds>(hub.start_times.back() - *gone_at));
      EXPECT_EQ(phase(), RealmHostPhase::online);
      EXPECT_EQ(notice(), std::nullopt);
    }
  }
  EXPECT_EQ(waits, (std::vector<seconds>{5s, 15s, 60s, 60s}));
  // The fourth start answers "hub-5", and the record must follow the newest hub.
  EXPECT_EQ(hosting.realm_host_state().lock()->hub->session_id, "hub-5");
  EXPECT_TRUE(logged("realm hub restarted attempt=1 session=hub-2")) << log_text();
  EXPECT_TRUE(logged("realm hub restarted attempt=4 session=hub-5")) << log_text();
}

// Starts in the restarting phase with no due time, as a restart begun elsewhere would leave it.
// The first round only plans; the second sends the stop for the hub's map, checks the host,
// reports its presence and then starts with the 12 players set in the fixture.
TEST_F(HubWatchdogTest, RestartStopsTheOldHubKindAndStartsWithTheLimits) {
  hosting.realm_host_state().lock()->phase = RealmHostPhase::restarting;
  registry.add("hub-2");
  HubWatchdog watchdog(env);
  run_rounds(watchdog, 1);  // the due time is set
  EXPECT_TRUE(hub.calls.empty());
  run_rounds(watchdog, 1);
  EXPECT_EQ(hub.calls,
            (std::vector<std::string>{"stop_request CINDERMOOR", "check", "presence", "start 12"}));
  // Holds the guard to the end of the test, so the fields are read directly and not through
  // phase().
  auto state = hosting.realm_host_state().lock();
  EXPECT_EQ(state->phase, RealmHostPhase::online);
  EXPECT_EQ(state->hub->session_id, "hub-2");
  // Equal to the present time, as the clock does not move within a round; the new hub's uptime
  // starts from zero.
  EXPECT_EQ(state->hub->started_at, clock.steady_now());
  EXPECT_EQ(state->hub->status, HubSessionStatus::running);
}

// The check fails before presence and start, so neither is called. It still counts as attempt 1:
// the reason goes into the notice and the log, and the next try is 15 s away.
TEST_F(HubWatchdogTest, FailedCheckIsTheAttemptsFailure) {
  hosting.realm_host_state().lock()->phase = RealmHostPhase::restarting;
  hub.cannot_host = "Not enough memory.";
  HubWatchdog watchdog(env);
  run_rounds(watchdog, 2);
  EXPECT_EQ(hub.calls, (std::vector<std::string>{"stop_request CINDERMOOR", "check"}));
  EXPECT_EQ(phase(), RealmHostPhase::restarting);
  EXPECT_EQ(notice(), (RealmHostNotice{"Restarting the realm hub failed: Not enough memory.",
                                       RealmHostNoticeKind::error}));
  EXPECT_TRUE(logged("realm hub restart attempt=1 failed: Not enough memory.")) << log_text();
  EXPECT_EQ(watchdog.restart_due(), clock.steady_now() + 15s);
}

// The first round plans, so the starts come 10, 25, 85, 145 and 205 s in. All five are still
// within ten minutes when the next one falls due, so hosting is stopped instead of a sixth start.
TEST_F(HubWatchdogTest, GivesUpAtTheSixthAttemptWithinTenMinutes) {
  hosting.realm_host_state().lock()->phase = RealmHostPhase::restarting;
  hub.start_error = "boom";
  HubWatchdog watchdog(env);
  // Above 0 means that a round returned false; 200 rounds cover 1000 s, more than the schedule
  // needs.
  EXPECT_GT(run_rounds(watchdog, 200), 0);
  ASSERT_EQ(hub.start_times.size(), 5U);
  std::vector<seconds> gaps;
  for (std::size_t i = 1; i < hub.start_times.size(); ++i) {
    gaps.push_back(
        std::chrono::duration_cast<seconds>(hub.start_times[i] - hub.start_times[i - 1]));
  }
  EXPECT_EQ(gaps, (std::vector<seconds>{15s, 60s, 60s, 60s}));
  EXPECT_EQ(hub.calls.back(), "stop_host");
  EXPECT_EQ(hub.host_stop_notice, std::string(kRealmHubKeptStopping));
  EXPECT_TRUE(logged("realm hub kept stopping; hosting stopped"));
  EXPECT_TRUE(logged("realm hub restart attempt=5 failed: boom"));
}

// Attempt 1 runs 10 s in and the next 610 s in. At exactly 600 s old the first has left the
// window, so the second is counted as attempt 1 again.
TEST_F(HubWatchdogTest, OldAttemptsLeaveTheWindow) {
  hosting.realm_host_state().lock()->phase = RealmHostPhase::restarting;
  hub.start_error = "boom";
  HubWatchdog watchdog(env);
  run_rounds(watchdog, 2);  // attempt 1
  ASSERT_EQ(hub.start_times.size(), 1U);
  clock.advance(600s);  // attempt 1 is now 600 s old
  EXPECT_TRUE(watchdog.run_round());
  ASSERT_EQ(hub.start_times.size(), 2U);
  EXPECT_EQ(watchdog.restart_history().size(), 1U);
  EXPECT_TRUE(logged("realm hub restart attempt=1 failed: boom"));
  // 15 s is the wait after a first attempt; had the old one still counted, it would be 60 s.
  EXPECT_EQ(watchdog.restart_due(), clock.steady_now() + 15s);
}

struct RelayCheckCase {
  const char* name;
  // Three outcomes in one type: a date, a grant without an expiry, and a failed request.
  std::expected<std::optional<std::string>, std::string> fresh;
  // The expiry the registry holds for the running hub; empty is logged as "unknown".
  std::optional<std::string> running;
  const char* log;
};
void PrintTo(const RelayCheckCase& c, std::ostream* os) {
  *os << c.name;
}

class HubWatchdogRelayCheck : public HubWatchdogTest,
                              public ::testing::WithParamInterface<RelayCheckCase> {};

// The check comes 1800 s after the watchdog was built: 1795 s is too early, 5 s more makes it due.
// Its result is written to the log and changes nothing else, even when the request fails.
TEST_P(HubWatchdogRelayCheck, OnlyLogsTheFreshGrant) {
  const auto& c = GetParam();
  // The dates used are three days after the clock's start, far from the 900 s at which a hub is
  // restarted for its relay credential.
  registry.add("hub-1").relay_expires_at = c.running;
  hub.fresh_relay = c.fresh;
  HubWatchdog watchdog(env);
  clock.advance(1795s);
  EXPECT_TRUE(watchdog.run_round());
  EXPECT_TRUE(hub.calls.empty());
  clock.advance(5s);
  EXPECT_TRUE(watchdog.run_round());
  EXPECT_EQ(hub.calls, std::vector<std::string>{"relay hub-1/3"});
  EXPECT_TRUE(logged(c.log)) << log_text();
  EXPECT_EQ(phase(), RealmHostPhase::online);
  clock.advance(1795s);
  EXPECT_TRUE(watchdog.run_round());
  EXPECT_EQ(hub.calls.size(), 1U);  // the next check is 1800 s later
}

// An empty optional is a successful answer without a date, while unexpected is no answer at all;
// the two must give different log lines.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, HubWatchdogRelayCheck,
    ::testing::Values(
        RelayCheckCase{"FreshLater", std::optional<std::string>("2026-03-09T10:00:00Z"),
                       "2026-03-08T10:00:00Z",
                       "hub relay credential: running 2026-03-08T10:00:00Z, fresh "
                       "2026-03-09T10:00:00Z (the fresh one is not applied to the running hub)"},
        RelayCheckCase{"FreshWithoutExpiry", std::optional<std::string>(), std::nullopt,
                       "hub relay credential: running unknown, fresh has no expiry"},
        RelayCheckCase{"CheckFailed", std::unexpected(std::string("no answer")),
                       "2026-03-08T10:00:00Z", "hub relay credential check failed: no answer"}),
    [](const auto& info) { return std::string(info.param.name); });

// The idle time runs from the first round that sees no players, at 5 s, not from the moment they
// left. At 304 s it is 299 s and nothing happens; at 305 s it reaches 300 s and the session is
// stopped.
TEST_F(HubWatchdogTest, TrainingHubEmptyForFiveMinutesIsStopped) {
  registry.add("hub-1");
  auto& training = registry.add("train-1", MapKind::training);
  registry.add("town-2");  // a hub town is never stopped for being empty
  training.players["p1"] = HostedPlayer{.since = "then"};
  HubWatchdog watchdog(env);
  const Instant start = clock.steady_now();
  watchdog.stop_idle_training_hubs(start);
  training.players.clear();
  watchdog.stop_idle_training_hubs(start + 5s);  // the first round without players
  watchdog.stop_idle_training_hubs(start + 304s);
  EXPECT_TRUE(hub.calls.empty());
  EXPECT_TRUE(registry.stops.empty());
  watchdog.stop_idle_training_hubs(start + 305s);
  // Two calls belong to one stop: the request to the hub goes by kind, the one to the registry by
  // session and generation.
  EXPECT_EQ(hub.calls, std::vector<std::string>{"stop_request TRAINING"});
  EXPECT_EQ(registry.stops, std::vector<std::string>{"train-1/3"});
  EXPECT_TRUE(logged("training hub idle for five minutes; stopping session=train-1"));
  watchdog.stop_idle_training_hubs(start + 310s);  // the idle time starts over
  // The fake keeps the session registered, so a watchdog that did not restart its count would stop
  // it again here.
  EXPECT_EQ(registry.stops.size(), 1U);
}

// Without the reset by the player at 200 s, the round at 400 s would already stop the hub. After
// its return at 650 s the hub is empty for exactly 300 s at 950 s, when the stop is due.
TEST_F(HubWatchdogTest, PlayersOrDisappearanceResetTheIdleTime) {
  auto& training = registry.add("train-1", MapKind::training);
  HubWatchdog watchdog(env);
  const Instant start = clock.steady_now();
  watchdog.stop_idle_training_hubs(start);
  training.players["p1"] = HostedPlayer{};
  watchdog.stop_idle_training_hubs(start + 200s);
  registry.sessions["train-1"].players.clear();
  watchdog.stop_idle_training_hubs(start + 400s);
  // Takes the session out whole, so it can be put back later with the same generation and no
  // players.
  auto gone = registry.sessions.extract("train-1");
  watchdog.stop_idle_training_hubs(start + 500s);
  registry.sessions.insert(std::move(gone));
  watchdog.stop_idle_training_hubs(start + 650s);
  EXPECT_TRUE(registry.stops.empty());
  watchdog.stop_idle_training_hubs(start + 950s);
  EXPECT_EQ(registry.stops, std::vector<std::string>{"train-1/3"});
}

// The loop waits before each round, so three waits make two rounds. The waiter moves the clock by
// 5 s each time, which is just what the restart planned in round 1 needs.
TEST_F(HubWatchdogTest, ThreadRunsARoundEveryPeriodUnderTheControlLock) {
  // Round 1 finds the hub gone, round 2 restarts it, the third wait ends the thread.
  CountingWaiter waiter(&clock);
  env.wait = &waiter;
  std::stop_source sender;
  waiter.on_wait = [&](int n) {
    if (n == 3) sender.request_stop();
  };
  run_hub_watchdog(env, sender.get_token());
  EXPECT_EQ(waiter.limits, (std::vector<seconds>{5s, 5s, 5s}));
  EXPECT_EQ(hub.start_times.size(), 1U);
  EXPECT_EQ(phase(), RealmHostPhase::online);
  // The control lock must be left unmarked once the loop has returned.
  EXPECT_FALSE(hosting.realm_host_control_lock().marked());
}

// The stop falls between the end of a wait and the round after it. If the loop trusted the wait's
// result alone, it would start a hub for a realm that is being stopped.
TEST_F(HubWatchdogTest, StopDuringADueRestartMakesNoAttempt) {
  CountingWaiter waiter(&clock);
  std::stop_source sender;
  // Round 1 finds the hub gone (restart due 5 s later); the stop arrives as the second wait
  // times out, so the check under the control lock ends the thread.
  waiter.on_wait = [&](int n) {
    if (n == 2) sender.request_stop();
  };
  // Passes the wait on to the counting waiter, which advances the clock and requests the stop, but
  // reports that the time ran out.
  class RaceWaiter final : public core::StopWait {
   public:
    explicit RaceWaiter(CountingWaiter& inner) : inner_(inner) {}
    bool wait_for(std::chrono::steady_clock::duration period, std::stop_token stop) const override {
      inner_.wait_for(period, stop);
      return true;  // the stop arrived just after the wait ended
    }

   private:
    CountingWaiter& inner_;
  } race(waiter);
  env.wait = &race;
  run_hub_watchdog(env, sender.get_token());
  // Still the phase set by round 1, as the second round did not run.
  EXPECT_EQ(phase(), RealmHostPhase::restarting);
  EXPECT_TRUE(hub.start_times.empty());
  // Not even the stop request that opens a restart was sent.
  EXPECT_TRUE(hub.calls.empty());
}

}  // namespace
}  // namespace ql::coop
