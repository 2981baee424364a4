/*
 * Drives the launcher's exit path through on_run_event, run_exit_cleanup and spawn_window_rebuild
 * against a fake shell, and checks the log lines, hook calls and state that result. ExitHarness
 * swaps in hooks that advance the fake clock by fixed amounts, so the elapsedMs values in the
 * expected lines are exact; stage_lines() spells out the same amounts, and the two must change
 * together. The window rebuild runs on a thread of its own, so a test waits for that thread to
 * end, or stops it, before it reads the logs and the plain vectors the thread fills.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <future>
#include <string>
#include <tuple>
#include <vector>

#include "app/exit.hpp"
#include "app/lifecycle.hpp"
#include "logs/launcher_log.hpp"
#include "tests/app/lifecycle_harness.hpp"

namespace {

namespace fs = std::filesystem;
using ql::testing::LifecycleHarness;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using namespace std::chrono_literals;

// Expected when main got a close request before the exit that is refused. The text is compared
// whole, so it must match the logged line to the letter.
const std::string kRefusalTrue =
    "launcher exit refused: the window went away without an explicit exit while a game runs "
    "(closeRequested=true); keeping the game and rebuilding the window";
const std::string kRefusalFalse =
    "launcher exit refused: the window went away without an explicit exit while a game runs "
    "(closeRequested=false); keeping the game and rebuilding the window";
// Expected when an exit event arrives while launcher_closing is already set.
const std::string kDuplicate =
    "shutdown stage=duplicate cleanup already ran for this process; ignoring the repeated exit "
    "event";

// Hooks whose co-op and job steps record their arguments and take a set time on the
// harness's monotonic clock.
class ExitHarness : public LifecycleHarness {
 public:
  // Atomic because the rebuild thread reads it through the hook while the test's thread may own
  // the harness.
  std::atomic<bool> hosted{false};
  // What the stop hook returns; it comes back in the log as requested=.
  std::uint32_t sessions_to_stop = 0;
  // When false, both drains use up their whole limit, which adds 7000 + 3000 ms to the total.
  bool drain_succeeds = true;
  // When set, the terminate step fails with this text, and the stages after it are still expected.
  std::optional<std::string> terminate_error;
  // The limits in call order: the drain before the kill, then the one after it.
  std::vector<std::chrono::milliseconds> drains;
  std::vector<std::uint32_t> terminate_codes;
  std::vector<std::chrono::milliseconds> sleeps;
  // Runs inside the pause, after its length is recorded, so a test can change the state between
  // two passes of the rebuild.
  std::function<void()> on_sleep = [] {};

  // The lambdas capture this, so the harness must stay where it was built. Assigning them here is
  // early enough, because FakeHooks looks up its functions at each call.
  ExitHarness() {
    fakes.on_find_running_host_session = [this] { return hosted.load(); };
    fakes.on_stop_all_player_host_sessions = [this] {
      clock.advance(120ms);
      record("stop_all_player_host_sessions");
      return sessions_to_stop;
    };
    // A successful drain costs no time on the clock; a failed one moves it by the full limit, as a
    // real wait would.
    fakes.on_wait_player_host_sessions_gone = [this](std::chrono::milliseconds limit) {
      drains.push_back(limit);
      if (drain_succeeds) return true;
      clock.advance(limit);
      return false;
    };
    // The clock moves and the code is recorded before the error is returned, so a failed kill also
    // shows elapsedMs=250.
    fakes.on_terminate_job_processes =
        [this](std::uint32_t code) -> std::expected<void, std::string> {
      clock.advance(250ms);
      terminate_codes.push_back(code);
      if (terminate_error) return std::unexpected(*terminate_error);
      return {};
    };
    fakes.on_shutdown_transport_module = [this] {
      clock.advance(30ms);
      record("shutdown_transport_module");
    };
    // No real time passes and the fake clock stands still. Returning true means the pause ran its
    // length without a stop.
    pause = [this](std::chrono::milliseconds d, std::stop_token) {
      sleeps.push_back(d);
      on_sleep();
      return true;
    };
  }

  // The full set of stage lines for the defaults above (no sessions, nothing failing).
  std::vector<std::string> stage_lines(std::string requested = "0", std::string drained = "true",
                                       std::optional<std::string> error = std::nullopt,
                                       std::string complete = "400") const {
    // The default total is 120 + 250 + 30 = 400 ms. The control loop stop shows 0 because no hook
    // moves the clock there.
    std::vector<std::string> lines = {
        "shutdown stage=exit launcher version=0.1.79 pid=" + std::to_string(::getpid()),
        "shutdown stage=control_loop_stop begin",
        "shutdown stage=control_loop_stop done elapsedMs=0",
        "shutdown stage=stop_sessions begin",
        "shutdown stage=stop_sessions done elapsedMs=120",
        "shutdown stage=stop_sessions requested=" + requested,
        "shutdown stage=drain_sessions drained=" + drained,
        "shutdown stage=terminate_job begin"};
    // The error line stands between begin and done: a failed step still reports its time.
    if (error) lines.push_back("shutdown stage=terminate_job error=" + *error);
    lines.insert(lines.end(), {"shutdown stage=terminate_job done elapsedMs=250",
                               "shutdown stage=drain_after_kill drained=" + drained,
                               "shutdown stage=transport_shutdown begin",
                               "shutdown stage=transport_shutdown done elapsedMs=30",
                               "shutdown stage=complete elapsedMs=" + complete});
    return lines;
  }
};

// ---- exit requests: the decision table ------------------------------------------------------

class ExitRequest : public ::testing::TestWithParam<std::tuple<bool, bool, bool, bool>> {};

// Runs once for each of the 16 combinations. Three are refused: no code, no clean-up begun, and a
// game, a hosted session or both running. Eight only log the duplicate line, and the other five
// run the whole clean-up.
TEST_P(ExitRequest, ProceedsOrIsRefusedWithARebuild) {
  const auto [with_code, game_running, hosted, cleanup_begun] = GetParam();
  ExitHarness h;
  h.hosted = hosted;
  // A pid other than 0 counts as a running game.
  if (game_running) h.state.launched_game_pid = 4321;
  if (cleanup_begun) h.state.launcher_closing = true;
  int prevented = 0;
  // Code 0 is still an explicit exit; only an absent code makes the request refusable. The
  // callback counts how often the shell was told to keep running.
  ql::shell::ExitRequested request{with_code ? std::optional<int>(0) : std::nullopt,
                                   [&prevented] { ++prevented; }};

  ql::app::on_run_event(h.app(), request);
  // Returns at once where no rebuild was started.
  ASSERT_TRUE(h.wait_rebuild_thread());

  const bool proceeds = cleanup_begun || with_code || (!game_running && !hosted);
  if (proceeds) {
    EXPECT_EQ(prevented, 0);
    EXPECT_TRUE(h.state.launcher_closing.load());
    if (cleanup_begun) {
      // The flag was set by hand and no clean-up ran before, so this is the only line in the log.
      EXPECT_THAT(h.exit_messages(), ElementsAre(kDuplicate));
    } else {
      EXPECT_THAT(h.exit_messages(), ElementsAreArray(h.stage_lines()));
    }
    EXPECT_TRUE(h.shell.created_windows().empty());
  } else {
    // One refusal prevents the exit exactly once and leaves launcher_closing unset, so a later
    // exit can still run the clean-up.
    EXPECT_EQ(prevented, 1);
    EXPECT_FALSE(h.state.launcher_closing.load());
    EXPECT_THAT(h.exit_messages(),
                ElementsAre(kRefusalFalse, "launcher window rebuilt (rebuild=1)"));
    EXPECT_THAT(h.shell.created_windows(), ElementsAre("main"));
    EXPECT_TRUE(h.sleeps.empty());  // the first rebuild comes at once
  }
}

// Test names must be unique and free of spaces and punctuation. For example, (true, false, true,
// false) gives WithCode_NoGame_Hosted_Running.
std::string exit_case_name(
    const ::testing::TestParamInfo<std::tuple<bool, bool, bool, bool>>& info) {
  const auto [code, game, hosted, begun] = info.param;
  return std::string(code ? "WithCode" : "NoCode") + (game ? "_Game" : "_NoGame") +
         (hosted ? "_Hosted" : "_NotHosted") + (begun ? "_Closing" : "_Running");
}

// The four generators follow the order of the tuple: code, game, hosted, clean-up begun.
INSTANTIATE_TEST_SUITE_P(AllCombinations, ExitRequest,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool(), ::testing::Bool(),
                                            ::testing::Bool()),
                         exit_case_name);

TEST(ExitRequestRefusal, ReportsAndClearsACloseRequestOfMain) {
  ExitHarness h;
  h.state.launched_game_pid = 4321;
  // Neither a close request for another window nor another kind of event for main may set the
  // flag.
  ql::app::on_run_event(
      h.app(), ql::shell::WindowEvent{"splash", ql::shell::WindowEvent::Kind::close_requested});
  ql::app::on_run_event(h.app(),
                        ql::shell::WindowEvent{"main", ql::shell::WindowEvent::Kind::focused});
  EXPECT_FALSE(h.state.main_close_requested.load());
  ql::app::on_run_event(
      h.app(), ql::shell::WindowEvent{"main", ql::shell::WindowEvent::Kind::close_requested});
  EXPECT_TRUE(h.state.main_close_requested.load());

  ql::testing::TempDir session;
  ql::logs::set_session_log_path(h.session_logs, session.path());
  ql::app::on_run_event(h.app(), ql::shell::ExitRequested{std::nullopt, [] {}});
  ASSERT_TRUE(h.wait_rebuild_thread());
  // The refusal uses the flag up, so a later loss of the window is not reported with an old close
  // request.
  EXPECT_FALSE(h.state.main_close_requested.load());
  const auto expected = ElementsAre(kRefusalTrue, "launcher window rebuilt (rebuild=1)");
  EXPECT_THAT(h.exit_messages(), expected);
  EXPECT_THAT(ql::testing::log_messages(session / "launcher.log"), expected);
}

// ---- the clean-up ---------------------------------------------------------------------------

TEST(ExitCleanup, WritesEveryStageInOrderToBothLogsAndDrivesTheHooks) {
  // The worst case: the sessions never go and the kill fails, yet each stage still runs. The total
  // is 120 + 7000 + 250 + 3000 + 30 = 10400 ms.
  ExitHarness h;
  h.sessions_to_stop = 2;
  h.drain_succeeds = false;
  h.terminate_error = "Couldn't terminate protected launcher processes (error 5).";
  ql::testing::TempDir session;
  ql::logs::set_session_log_path(h.session_logs, session.path());

  ql::app::run_exit_cleanup(h.app());

  const auto stages = h.stage_lines("2", "false", h.terminate_error, "10400");
  EXPECT_THAT(h.exit_messages(), ElementsAreArray(stages));
  auto launcher = stages;
  // Index 2 is right after the control_loop_stop begin line. This message goes to launcher.log
  // alone, so the exit log is compared without it.
  launcher.insert(launcher.begin() + 2, "p2p control loop stop requested (launcher exit)");
  EXPECT_THAT(ql::testing::log_messages(session / "launcher.log"), ElementsAreArray(launcher));
  EXPECT_TRUE(h.coop.p2p_control_stop_requested());
  EXPECT_THAT(h.drains, ElementsAre(7000ms, 3000ms));
  // A single entry: the failed kill is not tried again.
  EXPECT_THAT(h.terminate_codes, ElementsAre(58114u));
  // The sessions are stopped before the transport they use is shut down.
  EXPECT_THAT(h.calls(), ElementsAre("stop_all_player_host_sessions", "shutdown_transport_module"));
}

TEST(ExitCleanup, RunsOnceAndAnExitEventAfterwardsOnlyWritesTheDuplicateLine) {
  ExitHarness h;
  h.coop.request_p2p_control_stop();  // already stopped: no control-loop line in launcher.log
  ql::testing::TempDir session;
  ql::logs::set_session_log_path(h.session_logs, session.path());

  // The explicit code lets the exit proceed, so calling the callback fails the test. This event
  // runs the clean-up, and the LoopExit after it finds the clean-up done.
  ql::app::on_run_event(h.app(), ql::shell::ExitRequested{0, [] { FAIL() << "prevented"; }});
  ql::app::on_run_event(h.app(), ql::shell::LoopExit{});

  auto expected = h.stage_lines();
  expected.push_back(kDuplicate);
  EXPECT_THAT(h.exit_messages(), ElementsAreArray(expected));
  EXPECT_THAT(ql::testing::log_messages(session / "launcher.log"), ElementsAreArray(expected));
  EXPECT_EQ(h.terminate_codes.size(), 1u);
}

// ---- the window rebuild ---------------------------------------------------------------------

TEST(WindowRebuild, RetriesEveryTwoSecondsUntilTheWindowIsBack) {
  ExitHarness h;
  // The first two window creations fail and the third succeeds.
  h.shell.fail_create_window(2, "no display");
  ql::app::spawn_window_rebuild(h.app());
  ASSERT_TRUE(h.wait_rebuild_thread());
  EXPECT_THAT(h.exit_messages(),
              ElementsAre("launcher window rebuild failed (rebuild=1): no display",
                          "launcher window rebuild failed (rebuild=2): no display",
                          "launcher window rebuilt (rebuild=3)"));
  // Three attempts need two pauses: there is none before the first attempt and none after the
  // success.
  EXPECT_THAT(h.sleeps, ElementsAre(2000ms, 2000ms));
  EXPECT_EQ(h.state.window_rebuild_attempts.load(), 3u);
}

// The attempt count lives in the process state and carries over from one rebuild to the next. At
// five no window is tried again; the thread only checks every 2 s whether a game or hosted session
// still runs.
TEST(WindowRebuild, AfterFiveAttemptsWaitsForTheGameAndThenExits) {
  ExitHarness h;
  h.state.window_rebuild_attempts = 5;  // spent on earlier losses of the window
  h.state.launched_game_pid = 4321;
  h.hosted = true;
  int pass = 0;
  // After the first pause the hosted session alone must keep the launcher alive. After the second
  // nothing runs, so the thread asks the shell to exit.
  h.on_sleep = [&] {
    if (++pass == 1) h.state.launched_game_pid = 0;  // the game ends; the session still runs
    if (pass == 2) h.hosted = false;                 // then the hosted session ends
  };
  ql::app::spawn_window_rebuild(h.app());
  ASSERT_TRUE(h.wait_rebuild_thread());
  EXPECT_TRUE(h.shell.created_windows().empty());
  EXPECT_THAT(h.exit_messages(),
              ElementsAre("launcher window not rebuilt and the game has ended; exiting the "
                          "launcher"));
  EXPECT_THAT(h.shell.exit_requests(), ElementsAre(0));
  EXPECT_THAT(h.sleeps, ElementsAre(2000ms, 2000ms));
}

TEST(WindowRebuild, EndsWithoutAnAttemptWhenTheWindowExistsOrTheLauncherCloses) {
  // Each case gets a fresh harness, so its counter and log start out empty.
  for (const bool closing : {false, true}) {
    ExitHarness h;
    if (closing) {
      h.state.launcher_closing = true;
    } else {
      h.shell.add_window("main");
    }
    ql::app::spawn_window_rebuild(h.app());
    ASSERT_TRUE(h.wait_rebuild_thread());
    EXPECT_EQ(h.state.window_rebuild_attempts.load(), 0u);
    // Not even the log file is created, so ending early leaves no trace.
    EXPECT_FALSE(fs::exists(h.exit_log()));
    EXPECT_TRUE(h.shell.created_windows().empty());
  }
}

TEST(WindowRebuild, AStopDuringThePauseEndsTheThreadAtOnce) {
  ExitHarness h;
  h.shell.fail_create_window(1, "no display");
  std::promise<void> paused;
  // The production pause, made an hour long: only the stop can end it.
  h.pause = [&paused](std::chrono::milliseconds, std::stop_token stop) {
    // Tells the test that the thread has reached its pause. A second pause would throw here, since
    // a promise takes its value once.
    paused.set_value();
    return ql::core::system_stop_wait().wait_for(std::chrono::hours(1), std::move(stop));
  };
  ql::app::spawn_window_rebuild(h.app());
  // Without this wait the stop could come before the first attempt, and the count of 1 below would
  // not hold.
  paused.get_future().wait();
  h.threads.stop();
  // Checked without polling: stop() must have ended the thread by the time it returns.
  EXPECT_FALSE(h.threads.window_rebuild_running());
  EXPECT_EQ(h.state.window_rebuild_attempts.load(), 1u);  // no pass after the stopped pause
  EXPECT_TRUE(h.shell.created_windows().empty());
  // A stopped owner starts no new rebuild.
  ql::app::spawn_window_rebuild(h.app());
  EXPECT_FALSE(h.threads.window_rebuild_running());
  EXPECT_EQ(h.state.window_rebuild_attempts.load(), 1u);
}

}  // namespace
