// The launcher's owners, as run() creates them: every thread they start is theirs to stop and
// join, so stopping them and then ending them leaves no thread behind.
#include "app/owners.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <thread>

#include "app/exit.hpp"
#include "app/lifecycle.hpp"
#include "app/setup.hpp"
#include "testing/support/test_owners.hpp"
#include "tests/app/lifecycle_harness.hpp"

namespace {

namespace fs = std::filesystem;

// The threads of this process by id, each with its name.
std::set<std::string> process_threads() {
  std::set<std::string> threads;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    threads.insert(task.path().filename().string() + " " + name);
  }
  return threads;
}

TEST(LauncherOwners, StoppedOwnersLeaveNoThreadBehind) {
  ql::testing::TempDir roaming{"ql-owners-roaming"};
  ql::testing::TempDir local{"ql-owners-local"};
  ql::testing::ScopedEnv local_env{"LOCALAPPDATA", local.path()};
  ql::testing::FixedFolders folders{roaming.path(), local.path()};
  ql::config::Settings settings;
  // A sanitizer's runtime may start a helper thread of its own with the process's first thread:
  // one thread started and joined first keeps it out of the comparison.
  std::thread([] {}).join();
  const auto before = process_threads();
  {
    ql::testing::TestOwners launcher(settings, folders);
    ql::app::LauncherOwners& owners = launcher.owners;
    ql::app::LifecycleThreads threads;
    ql::testing::FakeShell shell;
    const ql::app::App app{.context = launcher.context(),
                           .shell = &shell,
                           .hooks = owners.hooks(),
                           .threads = threads};
    // Threads that run until they are stopped, of each kind the owners start: the co-op
    // background threads (through the setup hook's start, then one more), a game-file warm-up,
    // a blocking job of the task runtime and the window rebuild waiting in its pause.
    ql::app::start_p2p_background_threads(app);
    std::promise<void> coop_running;
    owners.coop.start_background_thread([&coop_running](std::stop_token stop) {
      coop_running.set_value();
      ql::core::system_stop_wait().wait_for(std::chrono::hours(1), std::move(stop));
    });
    owners.install.warm_up().spawn_game_files_warm_up(roaming.path() / "Binaries");
    std::promise<void> job_running;
    std::promise<void> job_release;
    owners.core.tasks().spawn([](ql::core::TaskRuntime& tasks, std::promise<void>& running,
                                 std::shared_future<void> release) -> asio::awaitable<void> {
      auto job = [&running, release] {
        running.set_value();
        release.wait();
        return 0;
      };
      (void)co_await tasks.blocking(std::move(job));
    }(owners.core.tasks(), job_running, job_release.get_future().share()));
    shell.fail_create_window(1, "no display");
    ql::app::spawn_window_rebuild(app);
    // A started game in its job, with its exit watcher: stopping the owners ends it and records
    // its exit.
    ql::platform::ProcessJobs& jobs = owners.launch.jobs().processes();
    auto game = jobs.start_held({.executable = "/bin/sleep",
                                 .arguments = {"600"},
                                 .environment = {},
                                 .working_folder = roaming.path()});
    ASSERT_TRUE(game.has_value()) << game.error().message();
    ASSERT_TRUE(jobs.bind(*game, ql::platform::JobKind::game));
    ASSERT_TRUE(game->resume());
    std::promise<std::uint32_t> game_exited;
    ql::launch::GameExitWatch watch;
    watch.hooks.game_exited = [&game_exited](std::uint32_t code) { game_exited.set_value(code); };
    watch.session_folder = local.path();
    watch.game_folder = roaming.path();
    watch.started = fs::file_time_type::clock::now();
    watch.pid = game->pid();
    ASSERT_TRUE(owners.launch.watchers().watch(std::move(watch), std::move(*game)));
    coop_running.get_future().wait();
    job_running.get_future().wait();
    EXPECT_GT(process_threads().size(), before.size());

    threads.stop();
    job_release.set_value();
    launcher.stop();
    auto exit = game_exited.get_future();
    ASSERT_EQ(exit.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(exit.get(), ql::app::kJobTerminationExitCode);
    std::set<std::string> stopped;
    std::ranges::set_difference(process_threads(), before, std::inserter(stopped, stopped.end()));
    EXPECT_THAT(stopped, ::testing::IsEmpty());
  }
  // Stopped, then destroyed: still none.
  std::set<std::string> left;
  std::ranges::set_difference(process_threads(), before, std::inserter(left, left.end()));
  EXPECT_THAT(left, ::testing::IsEmpty());
}

}  // namespace
