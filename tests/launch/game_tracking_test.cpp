#include "launch/game_tracking.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "testing/support/other_user.hpp"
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
    EXPECT_EQ(tracking.game_or_server_running("/elsewhere"), c.any);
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
  EXPECT_EQ(nowhere.game_or_server_running("/games").error(), "Couldn't check running processes.");
  pid = 42;
  EXPECT_EQ(nowhere.game_process_running(), true) << "the launched game answers without a scan";
  EXPECT_FALSE(nowhere.game_or_server_running("/games"))
      << "which never looks at the launched game";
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

// Real processes of a second local user, seen through a /proc-shaped folder that lists only the
// processes of this test (links to their /proc entries), so other programs on the machine do not
// count. Another user's copy of the game is not this player's game; but no process, whoever owns
// it, may run from the game folder while its runtime files are replaced.
TEST(GameTrackingOwners, OnlyThisUsersCopiesAreTheGameButAnyProgramInTheFolderHoldsUpdates) {
  if (!ql::testing::can_become_other_user()) GTEST_SKIP() << ql::testing::kNoOtherUser;
  ql::testing::TempDir root("ql-owner");
  const fs::path games = root / "games", elsewhere = root / "elsewhere";
  fs::create_directories(games);
  fs::create_directories(elsewhere);
  const fs::path game_copy = elsewhere / "Quellmark-Win64-Shipping.exe";
  const fs::path tool_in_folder = games / "tool";
  fs::copy_file("/bin/sleep", game_copy);
  fs::copy_file("/bin/sleep", tool_in_folder);
  for (const fs::path& p : {root.path(), games, elsewhere, game_copy, tool_in_folder})
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  ql::testing::TempDir proc("ql-proc-owners");
  std::atomic<std::uint32_t> launched{0};
  GameTracking tracking{launched, proc.path()};
  const auto listed = [&](pid_t pid, const fs::path& program) {
    fs::create_directory_symlink("/proc/" + std::to_string(pid), proc / std::to_string(pid));
    // The program is in place once the child has run exec.
    const fs::path wanted = fs::canonical(program);
    std::error_code ec;
    for (int i = 0; i < 1000; ++i) {
      if (fs::read_symlink(proc / std::to_string(pid) / "exe", ec) == wanted && !ec) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the program did not start";
  };

  const pid_t other_game =
      ql::testing::start_as_other_user(game_copy.string(), {game_copy.string(), "300"});
  ASSERT_GT(other_game, 0);
  listed(other_game, game_copy);
  EXPECT_EQ(tracking.game_process_running(), false) << "another user's copy is not our game";
  EXPECT_EQ(tracking.find_game_processes()->size(), 0u);
  EXPECT_EQ(tracking.game_or_server_running(games), false);
  EXPECT_EQ(tracking.game_or_server_running(elsewhere), true) << "it runs from that folder";

  const pid_t other_tool =
      ql::testing::start_as_other_user(tool_in_folder.string(), {"tool", "300"});
  ASSERT_GT(other_tool, 0);
  listed(other_tool, tool_in_folder);
  EXPECT_EQ(tracking.game_process_running(), false);
  EXPECT_EQ(tracking.game_or_server_running(games), true);
  EXPECT_EQ(tracking.game_or_server_running(games / "."), true);
  ql::testing::stop_other_user_process(other_tool);
  ql::testing::stop_other_user_process(other_game);

  // This user's own copy, anywhere, is the game.
  const pid_t own = ::fork();
  if (own == 0) {
    ::execl(game_copy.c_str(), game_copy.c_str(), "300", nullptr);
    ::_exit(127);
  }
  ASSERT_GT(own, 0);
  listed(own, game_copy);
  EXPECT_EQ(tracking.game_process_running(), true);
  EXPECT_EQ(tracking.game_or_server_running(games), true);
  ::kill(own, SIGKILL);
  ::waitpid(own, nullptr, 0);
}

TEST(DedicatedServerMarker, IsAWholeTokenSplitAtWhiteSpace) {
  EXPECT_TRUE(has_dedicated_server_marker("a\t-server\nb"));
  EXPECT_TRUE(has_dedicated_server_marker("-SeRvEr"));
  EXPECT_FALSE(has_dedicated_server_marker("\"-server\""));
  EXPECT_FALSE(has_dedicated_server_marker("-servers -serve"));
  EXPECT_FALSE(has_dedicated_server_marker(""));
}

}  // namespace
