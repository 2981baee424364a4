// Realm presence against the fake backend with a timer the test steps: heartbeats while the game
// runs, one summary line per change, failures logged, and the leave when the game ends or a new
// launch takes over.
#include <gmock/gmock.h>

#include <condition_variable>
#include <fstream>

#include "backend/error_answer.hpp"
#include "logs/launcher_log.hpp"
#include "servers/realm_presence.hpp"
#include "tests/servers/realm_test_support.hpp"

namespace ql::servers::test {
namespace {

using ::ql::testing::Reply;

// Each wait ends when the test lets one period pass, or at once when the stop came.
class SteppedTimer final : public core::StopWait {
 public:
  bool wait_for(std::chrono::steady_clock::duration period, std::stop_token stop) const override {
    std::unique_lock lock(mutex_);
    ++waits_;
    periods_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(period));
    changed_.notify_all();
    if (!changed_.wait(lock, stop, [this] { return pending_ > 0; })) return false;
    --pending_;
    return true;
  }
  void pass_period() {
    std::lock_guard lock(mutex_);
    ++pending_;
    changed_.notify_all();
  }
  // Waits (bounded) until `n` waits have begun.
  bool waiting(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return waits_ >= n; });
  }
  std::vector<std::chrono::milliseconds> periods() {
    std::lock_guard lock(mutex_);
    return periods_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable_any changed_;
  mutable int waits_ = 0;
  mutable int pending_ = 0;
  mutable std::vector<std::chrono::milliseconds> periods_;
};

class Presence : public RealmFixture {
 protected:
  Presence() { logs::set_session_log_path(session_logs, log_dir.path()); }

  void TearDown() override {
    presence.reset();
    RealmFixture::TearDown();
  }

  // The messages of launcher.log, without their time stamps.
  std::vector<std::string> log_lines() {
    std::ifstream in(log_dir.path() / "launcher.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      const auto end = line.find("] ");
      lines.push_back(end == std::string::npos ? line : line.substr(end + 2));
    }
    return lines;
  }
  std::size_t heartbeats() { return requests_to(kHeartbeatPath).size(); }
  std::size_t leaves() { return requests_to(kLeavePath).size(); }
  // One period passes and the thread is back in its wait (its heartbeat done and logged).
  void next_beat(int& waits) {
    timer.pass_period();
    ASSERT_TRUE(timer.waiting(++waits));
  }
  bool ended() {
    return eventually([&] { return !presence->running(); });
  }

  ::ql::testing::TempDir log_dir{"ql-presence"};
  logs::SessionLogState session_logs;
  SteppedTimer timer;
  std::unique_ptr<RealmPresence> make_presence() {
    return std::make_unique<RealmPresence>(PresenceEnv{
        .backend = {clients, settings.backend, accounts.sessions()},
        .launched_game_pid = state.launched_game_pid,
        .log = {.session_folder = [this] { return logs::session_log_path(session_logs); },
                .append = logs::append_launcher_log},
        .wait = timer,
        .launcher_closing = &state.launcher_closing});
  }
  std::unique_ptr<RealmPresence> presence = make_presence();
};

TEST_F(Presence, HeartbeatsWhileTheGameRunsAndLeavesWhenItEnds) {
  state.launched_game_pid = 4242;
  presence->start("ember-hall");
  int waits = 1;
  ASSERT_TRUE(timer.waiting(waits));
  EXPECT_EQ(heartbeats(), 0u);  // the first heartbeat comes one period after the start

  next_beat(waits);
  next_beat(waits);
  EXPECT_EQ(heartbeats(), 2u);
  fake.push("POST", std::string(kHeartbeatPath), Reply::json(503, "{}"));
  next_beat(waits);
  next_beat(waits);  // the same summary again after a failure: not logged again
  fake_servers.bind_presence(::ql::testing::FakePresence{.name = "ember-hall", .hub_ready = false});
  next_beat(waits);
  EXPECT_EQ(leaves(), 0u);

  presence->stop();
  ASSERT_TRUE(ended());
  EXPECT_EQ(heartbeats(), 5u);
  EXPECT_EQ(leaves(), 1u);
  for (const auto& request : fake.requests()) {
    if (request.path.starts_with("/launcher/v1/realms/presence/")) {
      EXPECT_THAT(request.header("Authorization"), ::testing::StartsWith("Bearer ey"));
      EXPECT_EQ(request.body, "{}");
      EXPECT_EQ(request.header("Content-Type"), "application/json");
    }
  }
  EXPECT_THAT(log_lines(),
              ::testing::ElementsAre(
                  "realm presence: ember-hall: no realm presence yet (the game login binds it)",
                  "realm presence heartbeat failed, retrying in 30 s: the server answered 503",
                  "realm presence: ember-hall hostOnline=true serving=true hubReady=false",
                  "realm presence: left the realm"));
  for (const auto period : timer.periods()) EXPECT_EQ(period, std::chrono::seconds(30));
  presence->stop();  // nothing runs any more
  EXPECT_EQ(leaves(), 1u);
}

TEST_F(Presence, TheGameNoLongerRecordedEndsThePresence) {
  // Not recorded at the start: the leave at once, no heartbeat.
  presence->start("ember-hall");
  ASSERT_TRUE(ended());
  EXPECT_EQ(heartbeats(), 0u);
  EXPECT_EQ(leaves(), 1u);

  // The game ends during a wait: the leave follows the period without a heartbeat.
  state.launched_game_pid = 7;
  presence->start("ember-hall");
  ASSERT_TRUE(timer.waiting(1));
  state.launched_game_pid = 0;
  timer.pass_period();
  ASSERT_TRUE(ended());
  EXPECT_EQ(heartbeats(), 0u);
  EXPECT_EQ(leaves(), 2u);
}

// Closing the launcher never waits for a leave request: the backend expires the presence.
TEST_F(Presence, NoLeaveHoldsUpTheLaunchersExit) {
  fake.set("POST", std::string(kLeavePath), Reply::delayed(std::chrono::seconds(60)));
  state.launched_game_pid = 7;
  presence->start("ember-hall");
  ASSERT_TRUE(timer.waiting(1));
  presence.reset();  // the launcher's end, while the thread waits
  EXPECT_EQ(leaves(), 0u);

  presence = make_presence();
  presence->start("ember-hall");
  ASSERT_TRUE(timer.waiting(2));
  state.launcher_closing = true;
  presence->stop();  // the game ended by the exit clean-up
  ASSERT_TRUE(ended());
  EXPECT_EQ(leaves(), 0u);
}

TEST_F(Presence, ANewLaunchStopsTheOneBefore) {
  state.launched_game_pid = 7;
  presence->start("ember-hall");
  ASSERT_TRUE(timer.waiting(1));
  presence->start("frost-keep");
  ASSERT_TRUE(timer.waiting(2));
  ASSERT_TRUE(eventually([&] { return leaves() == 1; }));  // the first thread left at once
  EXPECT_TRUE(presence->running());

  int waits = 2;
  next_beat(waits);
  EXPECT_EQ(heartbeats(), 1u);
  EXPECT_THAT(log_lines(), ::testing::Contains("realm presence: frost-keep: no realm presence yet "
                                               "(the game login binds it)"));
  presence->stop();
  ASSERT_TRUE(ended());
  EXPECT_EQ(leaves(), 2u);
}

TEST_F(Presence, AnswersAndFailuresAsLogged) {
  const std::string deactivated = R"({"error":{"code":"ACCOUNT_DEACTIVATED"}})";
  struct Case {
    std::string label;
    std::vector<Reply> replies;
    std::string line;  // the line this heartbeat adds
  };
  const std::string failed = "realm presence heartbeat failed, retrying in 30 s: ";
  const std::string none =
      "realm presence: ember-hall: no realm presence yet (the game login binds it)";
  const std::vector<Case> cases = {
      {"empty object", {Reply::json(200, "{}")}, none},
      {"realm without hubReady",
       {Reply::json(200, R"({"realm":{"name":"x","serving":true,"hostOnline":true}})")},
       failed + "The realm presence answer was malformed."},
      {"other realm",
       {Reply::json(
           200, R"({"realm":{"name":"x","serving":false,"hubReady":true,"hostOnline":false}})")},
       "realm presence: x hostOnline=false serving=false hubReady=true"},
      {"realm null", {Reply::json(200, R"({"realm":null})")}, none},
      {"repeated member",
       {Reply::json(200, R"({"realm":null,"realm":null})")},
       failed + "The realm presence answer was malformed."},
      {"deactivated",
       {Reply::json(403, deactivated), Reply::json(403, deactivated)},
       failed + *backend::read_deactivation_notice(deactivated)},
      // Later than the client's header time-out.
      {"no answer",
       {Reply::delayed(std::chrono::milliseconds(4000))},
       failed + "Couldn't reach the realm server."},
      {"redirect to another origin",
       {Reply::redirect(307, fake.localhost_url() + "/elsewhere")},
       failed + "the server answered 307"},
  };
  state.launched_game_pid = 7;
  presence->start("ember-hall");
  int waits = 1;
  ASSERT_TRUE(timer.waiting(waits));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (const Reply& reply : c.replies) fake.push("POST", std::string(kHeartbeatPath), reply);
    next_beat(waits);
    EXPECT_EQ(log_lines().back(), c.line);
  }
  EXPECT_EQ(log_lines().size(), cases.size());
  EXPECT_TRUE(requests_to("/elsewhere").empty());

  fake.push("POST", std::string(kLeavePath), Reply::json(500, "{}"));
  presence->stop();
  ASSERT_TRUE(ended());
  EXPECT_EQ(log_lines().back(),
            "realm presence leave failed (the backend expires it in two minutes): the server "
            "answered 500");
}

TEST_F(Presence, LinesGoToTheSessionCurrentWhenWrittenIfNoneWasAtTheStart) {
  logs::set_session_log_path(session_logs, std::nullopt);
  state.launched_game_pid = 7;
  presence->start("ember-hall");
  int waits = 1;
  ASSERT_TRUE(timer.waiting(waits));
  logs::set_session_log_path(session_logs, log_dir.path());
  next_beat(waits);
  EXPECT_EQ(log_lines().size(), 1u);
}

}  // namespace
}  // namespace ql::servers::test
