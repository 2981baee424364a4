/*
 * Checks the order of the launcher's setup steps and the gate that lets the co-op threads start
 * once. The harness replaces the steps with fakes that either append a line to a shared call
 * record or raise a counter. Setup leaves some work running in the background, so tests poll with
 * a time limit before they compare. The gate tests call start_p2p_background_threads directly and
 * read its flag under the lock.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app/lifecycle.hpp"
#include "app/setup.hpp"
#include "auth/legacy_cleanup.hpp"
#include "tests/app/lifecycle_harness.hpp"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Hooks that record each call; the co-op threads count their starts.
class SetupHarness : public ql::testing::LifecycleHarness {
 public:
  std::atomic<int> client_world_threads{0};
  std::atomic<int> control_threads{0};
  std::optional<fs::path> game_exe;

  SetupHarness() {
    fakes.on_register_deep_link_listener = [this] {
      // The legacy clean-up has finished before anything else starts.
      record(fs::exists(roaming / "games.velmora.launcher" / ql::auth::kLegacyCleanupMarker)
                 ? "register_deep_link_listener after cleanup"
                 : "register_deep_link_listener before cleanup");
    };
    fakes.on_handle_launch_deep_links = [this] { record("handle_launch_deep_links"); };
    fakes.on_runtime_prefetch = [this] { record("runtime_prefetch_task"); };
    // Threads are counted, not recorded: their start times vary and would make the recorded order
    // unstable.
    fakes.on_client_world_ready_thread = [this](std::stop_token) { ++client_world_threads; };
    fakes.on_p2p_control_thread = [this](std::stop_token) { ++control_threads; };
    fakes.on_selected_game_exe = [this] { return game_exe; };
    // Reads the gate's flag when called, so the recorded text also proves that the co-op threads
    // were started first.
    fakes.on_spawn_game_files_warm_up = [this](const fs::path& folder) {
      record("spawn_game_files_warm_up " + folder.string() +
             (*coop.p2p_threads_started().lock() ? " after co-op start" : " before co-op start"));
    };
  }

  // Waits until the prefetch task and both co-op threads have run; false after 20 s.
  bool wait_background() {
    for (int i = 0; i < 2000; ++i) {
      const auto c = calls();
      if (client_world_threads > 0 && control_threads > 0 &&
          std::ranges::find(c, "runtime_prefetch_task") != c.end()) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

TEST(SetupHook, RunsItsStepsOnceInOrder) {
  SetupHarness h;
  // The warm-up gets the folder that holds the executable, here the path up to Win64.
  h.game_exe = fs::path("/games/Quellmark/Binaries/Win64/Quellmark.exe");
  ql::app::on_app_setup(h.app());
  ASSERT_TRUE(h.wait_background());
  auto calls = h.calls();
  // The prefetch task runs on the task runtime, so it may finish at any point after its start.
  std::erase(calls, "runtime_prefetch_task");
  EXPECT_THAT(calls,
              ElementsAre("register_deep_link_listener after cleanup", "handle_launch_deep_links",
                          "spawn_game_files_warm_up /games/Quellmark/Binaries/Win64 after "
                          "co-op start"));
  // wait_background only needs counts above zero; these lines would catch a second start.
  EXPECT_EQ(h.client_world_threads.load(), 1);
  EXPECT_EQ(h.control_threads.load(), 1);
}

// "Quellmark.exe" has no parent path, so it names no folder to warm up, just like no executable at
// all.
TEST(SetupHook, SkipsTheWarmUpWithoutAGameExecutableOrItsFolder) {
  for (const std::optional<fs::path>& exe :
       {std::optional<fs::path>(), std::optional<fs::path>("Quellmark.exe")}) {
    SetupHarness h;
    h.game_exe = exe;
    ql::app::on_app_setup(h.app());
    // Waits for the background work first, so that the absence of the call isn't checked too
    // early.
    ASSERT_TRUE(h.wait_background());
    for (const auto& call : h.calls()) EXPECT_FALSE(call.starts_with("spawn_game_files_warm_up"));
  }
}

TEST(CoopBackgroundThreads, StartOncePerProcess) {
  SetupHarness h;
  ql::app::start_p2p_background_threads(h.app());
  // The first call has set the flag under the gate's lock, so this one must start nothing.
  ql::app::start_p2p_background_threads(h.app());
  EXPECT_TRUE(*h.coop.p2p_threads_started().lock());
  for (int i = 0; i < 2000 && (h.client_world_threads == 0 || h.control_threads == 0); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(h.client_world_threads.load(), 1);
  EXPECT_EQ(h.control_threads.load(), 1);
}

TEST(CoopBackgroundThreads, NeverStartAfterTheCleanupBeganOrOnAMarkedGate) {
  {
    SetupHarness h;
    // A stop asked for before any start must keep the gate closed: the flag stays false.
    EXPECT_TRUE(h.coop.request_p2p_control_stop());
    ql::app::start_p2p_background_threads(h.app());
    EXPECT_FALSE(*h.coop.p2p_threads_started().lock());
  }
  {
    SetupHarness h;
    // The exception unwinds while the guard is held, which marks the gate; a later start must then
    // refuse instead of going on with a state its holder left half done.
    try {
      auto gate = h.coop.p2p_threads_started().lock();
      throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    ql::app::start_p2p_background_threads(h.app());
    EXPECT_FALSE(*h.coop.p2p_threads_started().lock());
  }
}

TEST(CoopBackgroundThreads, AreOwnedRunUntilStoppedAndAreJoined) {
  SetupHarness h;
  // Declared after the harness and so destroyed before it: the threads use it by reference and
  // must be joined by stop() before the test returns.
  std::atomic<int> ended{0};
  const auto until_stopped = [&ended](std::stop_token stop) {
    // Returns as soon as a stop is requested; the hour only passes if none comes.
    ql::core::system_stop_wait().wait_for(std::chrono::hours(1), stop);
    ++ended;
  };
  h.fakes.on_client_world_ready_thread = until_stopped;
  h.fakes.on_p2p_control_thread = until_stopped;
  ql::app::start_p2p_background_threads(h.app());
  h.coop.stop();  // would wait for an hour if the threads were not stopped
  // Read without waiting: each thread counts just before it ends, so 2 right after stop() shows
  // that both were joined.
  EXPECT_EQ(ended.load(), 2);
}

}  // namespace
