// The command is_game_running through the real dispatcher, over a /proc-shaped folder.
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "app/dispatcher.hpp"
#include "launch/game_tracking.hpp"
#include "testing/support/temp_dir.hpp"
#include "testing/support/temp_user_folders.hpp"
#include "testing/support/test_owners.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using Outcome = std::expected<nlohmann::json, std::string>;

class IsGameRunning : public ::testing::Test {
 protected:
  ql::testing::TempDir proc{"ql-proc"};
  ql::testing::TempUserFolders user{"ql-game-running"};
  const ql::config::Settings settings = ql::testing::offline_settings();

  // The launcher's owners whose scans for running copies of the game look in `proc_root`.
  std::unique_ptr<ql::testing::TestOwners> owners_scanning(const std::filesystem::path& proc_root) {
    return std::make_unique<ql::testing::TestOwners>(
        settings, user.folders, ql::testing::TestOwnerParts{.seams = {.proc_root = proc_root}});
  }

  void add_copy(std::uint32_t pid, const std::string& cmdline) {
    const fs::path folder = proc / std::to_string(pid);
    fs::create_directories(folder);
    fs::create_symlink("/g/Quellmark-Win64-Shipping.exe", folder / "exe");
    std::ofstream(folder / "cmdline", std::ios::binary) << cmdline;
  }

  Outcome ask(const ql::testing::TestOwners& owners) {
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto answer = promise->get_future();
    ql::app::dispatch_command(owners.context(),
                              {"is_game_running", nlohmann::json::object(), false,
                               [promise](Outcome o) { promise->set_value(std::move(o)); }});
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return answer.get();
  }
};

TEST_F(IsGameRunning, AnswersForTheLaunchedGameAndForCopiesThatAreNoServer) {
  const auto owners = owners_scanning(proc.path());
  EXPECT_EQ(ask(*owners), Outcome(false));
  add_copy(10, "game\0-server\0"s);
  EXPECT_EQ(ask(*owners), Outcome(false)) << "a dedicated server is no running game";
  add_copy(11, "game\0"s);
  EXPECT_EQ(ask(*owners), Outcome(true));
  fs::remove_all(proc / "11");
  owners->owners.core.state().launched_game_pid = 4321;
  EXPECT_EQ(ask(*owners), Outcome(true));
}

TEST_F(IsGameRunning, AnswersTheScansSentence) {
  const auto owners = owners_scanning(proc / "missing");
  EXPECT_EQ(ask(*owners), Outcome(std::unexpected("Couldn't check running processes.")));
}

}  // namespace
