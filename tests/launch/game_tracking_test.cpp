#include "launch/game_tracking.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using ql::launch::GameTracking;
using ql::launch::has_dedicated_server_marker;

// A /proc-shaped folder with copies of the game.
class GameTrackingTest : public ::testing::Test {
 protected:
  ql::testing::TempDir proc{"ql-proc"};
  std::atomic<std::uint32_t> pid{0};
  GameTracking tracking{pid, proc.path()};
  std::uint32_t next = 100;

  void add_game(std::optional<std::string> cmdline,
                std::string image = "Quellmark-Win64-Shipping.exe") {
    const fs::path folder = proc / std::to_string(next++);
    fs::create_directories(folder);
    fs::create_symlink("/games/" + image, folder / "exe");
    if (cmdline) std::ofstream(folder / "cmdline", std::ios::binary) << *cmdline;
  }
};

TEST_F(GameTrackingTest, DedicatedServersAreNotARunningGameButCountAsRunning) {
  struct Case {
    const char* name;
    std::vector<std::optional<std::string>> copies;
    bool game;
    bool any;
  };
  const std::vector<Case> cases = {
      {"none", {}, false, false},
      {"a game", {"game\0-log\0"s}, true, true},
      {"a dedicated server", {"game\0-SERVER\0"s}, false, true},
      {"-Server is the marker", {"game\0-Server\0-log\0"s}, false, true},
      {"-server=1 is not", {"game\0-server=1\0"s}, true, true},
      {"/server is not", {"game\0/server\0"s}, true, true},
      {"--server is not", {"game\0--server\0"s}, true, true},
      {"unreadable command line", {std::nullopt}, true, true},
      {"a server and a game", {"g\0-server\0"s, "g\0"s}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(proc.path());
    fs::create_directories(proc.path());
    for (const auto& copy : c.copies) add_game(copy);
    EXPECT_EQ(tracking.game_process_running(), c.game);
    EXPECT_EQ(tracking.game_or_server_running(), c.any);
  }
}

TEST_F(GameTrackingTest, OnlyTheGamesImageNameCounts) {
  add_game("x\0"s, "QUELLMARK-WIN64-SHIPPING.EXE");
  EXPECT_EQ(tracking.find_game_processes()->size(), 1u);
  fs::remove_all(proc.path());
  fs::create_directories(proc.path());
  add_game("x\0"s, "Quellmark-Win64-Shipping.exe.bak");
  add_game("x\0"s, "Quellmark-Win64-Shipping");
  EXPECT_EQ(tracking.game_process_running(), false);
}

TEST_F(GameTrackingTest, AnUnreadableProcessListIsAnError) {
  GameTracking nowhere{pid, proc / "missing"};
  EXPECT_EQ(nowhere.game_process_running().error(), "Couldn't check running processes.");
  EXPECT_EQ(nowhere.game_or_server_running().error(), "Couldn't check running processes.");
  pid = 42;
  EXPECT_EQ(nowhere.game_process_running(), true) << "the launched game answers without a scan";
  EXPECT_FALSE(nowhere.game_or_server_running()) << "which never looks at the launched game";
}

TEST_F(GameTrackingTest, TheRecordCountsOnlyWhileItsGameRuns) {
  EXPECT_EQ(tracking.current_game_record(), std::nullopt);
  tracking.publish("official", 42);
  EXPECT_EQ(pid.load(), 42u);
  EXPECT_EQ(tracking.current_game_record(), "official");
  EXPECT_FALSE(tracking.clear_if_current(41)) << "an older game's end leaves a newer one";
  EXPECT_EQ(tracking.current_game_record(), "official");
  EXPECT_TRUE(tracking.clear_if_current(42));
  EXPECT_EQ(pid.load(), 0u);
  EXPECT_EQ(tracking.current_game_record(), std::nullopt);
  EXPECT_FALSE(tracking.clear_if_current(0));

  // A stale value is ignored while no game runs.
  tracking.set_current_game_record("local-1");
  EXPECT_EQ(tracking.current_game_record(), std::nullopt);
}

TEST(DedicatedServerMarker, IsAWholeTokenSplitAtWhiteSpace) {
  EXPECT_TRUE(has_dedicated_server_marker("a\t-server\nb"));
  EXPECT_TRUE(has_dedicated_server_marker("-SeRvEr"));
  EXPECT_FALSE(has_dedicated_server_marker("\"-server\""));
  EXPECT_FALSE(has_dedicated_server_marker("-servers -serve"));
  EXPECT_FALSE(has_dedicated_server_marker(""));
}

}  // namespace
