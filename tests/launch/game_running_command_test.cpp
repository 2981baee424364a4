// The command is_game_running through the real dispatcher, over a /proc-shaped folder.
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "app/dispatcher.hpp"
#include "launch/game_tracking.hpp"
#include "testing/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using Outcome = std::expected<nlohmann::json, std::string>;

class IsGameRunning : public ::testing::Test {
 protected:
  ql::testing::TempDir proc{"ql-proc"};
  ql::config::Settings settings;
  ql::core::ProcessState state;
  ql::core::TaskRuntime runtime;
  std::unique_ptr<ql::platform::KnownFolders> folders = ql::platform::system_known_folders();
  ql::launch::GameTracking games{state.launched_game_pid, proc.path()};

  ~IsGameRunning() override { runtime.shutdown(); }

  void add_copy(std::uint32_t pid, const std::string& cmdline) {
    const fs::path folder = proc / std::to_string(pid);
    fs::create_directories(folder);
    fs::create_symlink("/g/Quellmark-Win64-Shipping.exe", folder / "exe");
    std::ofstream(folder / "cmdline", std::ios::binary) << cmdline;
  }

  Outcome ask(ql::launch::GameTracking* tracking) {
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto answer = promise->get_future();
    ql::app::App app{.settings = &settings,
                     .state = &state,
                     .runtime = &runtime,
                     .shell = nullptr,
                     .folders = folders.get(),
                     .clock = &ql::platform::system_clock(),
                     .games = tracking};
    ql::app::dispatch_command(app, {"is_game_running", nlohmann::json::object(), false,
                                    [promise](Outcome o) { promise->set_value(std::move(o)); }});
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return answer.get();
  }
};

TEST_F(IsGameRunning, AnswersForTheLaunchedGameAndForCopiesThatAreNoServer) {
  EXPECT_EQ(ask(&games), Outcome(false));
  add_copy(10, "game\0-server\0"s);
  EXPECT_EQ(ask(&games), Outcome(false)) << "a dedicated server is no running game";
  add_copy(11, "game\0"s);
  EXPECT_EQ(ask(&games), Outcome(true));
  fs::remove_all(proc / "11");
  state.launched_game_pid = 4321;
  EXPECT_EQ(ask(&games), Outcome(true));
}

TEST_F(IsGameRunning, AnswersTheScansSentenceOrTheLostOne) {
  ql::launch::GameTracking nowhere{state.launched_game_pid, proc / "missing"};
  EXPECT_EQ(ask(&nowhere), Outcome(std::unexpected("Couldn't check running processes.")));
  EXPECT_EQ(ask(nullptr), Outcome(std::unexpected("The game status check stopped unexpectedly.")));
}

}  // namespace
