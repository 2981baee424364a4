// The installation commands through the command table, with a fake folder dialog.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "commands/command_table.hpp"
#include "core/task_runtime.hpp"
#include "install/install_config.hpp"
#include "install/jobs/folder_picker.hpp"
#include "install/jobs/install_folders.hpp"
#include "install/jobs/install_status.hpp"
#include "launch/game_tracking.hpp"
#include "platform/clock.hpp"
#include "tests/install/jobs/install_job_fixture.hpp"

namespace ql::install {
namespace {

namespace fs = std::filesystem;
using commands::Reply;
using nlohmann::json;

class FakePicker final : public FolderPicker {
 public:
  std::optional<fs::path> pick_folder(std::string_view title) override {
    titles.emplace_back(title);
    return answer;
  }
  std::optional<fs::path> answer;
  std::vector<std::string> titles;
};

asio::awaitable<void> run_bound(commands::BoundCall bound, commands::Context context,
                                std::promise<Reply>* out) {
  auto work = bound.async(context);
  Reply reply = co_await std::move(work);
  out->set_value(std::move(reply));
}

class InstallCommands : public testing_support::InstallJobFixture {
 protected:
  Reply call(std::string_view name, json args = json::object()) {
    const auto* row = commands::find_command(commands::command_table(), name);
    EXPECT_NE(row, nullptr) << name;
    auto bound = row->bind({args, false});
    EXPECT_TRUE(bound) << bound.error();
    const commands::Context context{.settings = settings_,
                                    .state = process_,
                                    .runtime = runtime_,
                                    .folders = folders_,
                                    .clock = platform::system_clock(),
                                    .games = &games_,
                                    .install = &install_,
                                    .install_jobs = &jobs_,
                                    .folder_picker = &picker_};
    if (row->sync) return bound->sync(context);
    std::promise<Reply> answer;
    auto replied = answer.get_future();
    runtime_.spawn(run_bound(std::move(*bound), context, &answer));
    return replied.get();
  }
  std::string refusal(std::string_view name, json args = json::object()) {
    auto reply = call(name, std::move(args));
    return reply ? "answered " + reply->dump() : reply.error().message;
  }
  // A folder holding the whole build and its manifest copy.
  fs::path installed_game(const std::string& name) {
    const fs::path folder = dir_ / name;
    ql::testing::write_game_files(spec_, folder);
    fs::create_directories(folder / ".installer");
    ql::testing::write_bytes(manifest_copy_path(settings_.install, folder), build_.manifest);
    return folder;
  }

  // A /proc-shaped folder: the game started by hand shows up there.
  void add_running_game() {
    const fs::path process = proc_.path() / "4321";
    fs::create_directories(process);
    fs::create_symlink("/games/Quellmark-Win64-Shipping.exe", process / "exe");
    std::ofstream(process / "cmdline", std::ios::binary) << "Quellmark-Win64-Shipping.exe";
  }

  core::TaskRuntime runtime_;
  InstallJobs jobs_{env()};
  FakePicker picker_;
  ql::testing::TempDir proc_{"ql-proc"};
  launch::GameTracking games_{process_.launched_game_pid, proc_.path()};
};

TEST_F(InstallCommands, StartAndRepairRefuseByTheFolderRules) {
  std::ofstream(dir_ / "a-file") << "x";
  const fs::path installed = installed_game("installed");
  struct Case {
    const char* name;
    const char* command;
    json args;
    std::function<void()> arrange;
    std::string refusal;
  };
  const Case cases[] = {
      {"relative folder", "game_install_start", {{"gameDir", "Games"}}, {}, kWholeDrive},
      {"root", "game_install_start", {{"gameDir", " / "}}, {}, kWholeDrive},
      {"cannot write",
       "game_install_start",
       {{"gameDir", (dir_ / "a-file" / "Quellmark").string()}},
       {},
       kFolderNotWritable},
      {"nothing to repair", "game_install_repair", json::object(), {}, kLocateOrInstallFirst},
      {"already installed",
       "game_install_start",
       {{"gameDir", (dir_ / "new").string()}},
       [&] { ASSERT_TRUE(write_install_config(folders_, installed / kGameExeInFolder)); },
       kAlreadyInstalled},
      {"repair while a game started by hand runs", "game_install_repair", json::object(),
       [&] { add_running_game(); }, kCloseGameBeforeRepair},
      {"repair while the game runs", "game_install_repair", json::object(),
       [&] { process_.launched_game_pid = 77; }, kCloseGameBeforeRepair},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.arrange) c.arrange();
    EXPECT_EQ(refusal(c.command, c.args), c.refusal);
  }
  EXPECT_EQ(jobs_.current(), nullptr);  // no job was started
  EXPECT_EQ(*call("game_install_snapshot"), nullptr);
  EXPECT_EQ(*call("game_install_pause"), nullptr);
}

TEST_F(InstallCommands, ChooseFolderAnswersTheTargetFoldersOverview) {
  EXPECT_EQ(*call("game_install_choose_folder"), nullptr);  // cancelled
  picker_.answer = dir_ / "Games";
  const Reply chosen = call("game_install_choose_folder", {{"title", "Where?"}});
  ASSERT_TRUE(chosen) << chosen.error().message;
  EXPECT_EQ((*chosen)["gameDir"], (dir_ / "Games" / "Quellmark").string());
  EXPECT_EQ((*chosen)["hasGame"], false);
  EXPECT_TRUE((*chosen)["freeBytes"].is_number());
  EXPECT_THAT(picker_.titles, ::testing::ElementsAre(kChooseInstallFolderTitle, "Where?"));
}

TEST_F(InstallCommands, StartInstallsAndOverviewShowsTheJob) {
  const Reply started = call("game_install_start", {{"gameDir", "  " + game().string() + " "}});
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_EQ((*started)["gameDir"], fs::canonical(game()).string());
  jobs_.current()->work().wait();
  const Reply overview = call("game_install_overview");
  ASSERT_TRUE(overview) << overview.error().message;
  EXPECT_EQ((*overview)["job"]["state"], "done");
  EXPECT_EQ((*overview)["pending"], nullptr);
  EXPECT_EQ((*overview)["installBytes"], build_.install_bytes);
  EXPECT_EQ((*overview)["downloadBytes"], build_.download_bytes);
  // Installed now: a new install is refused, a repair checks the recorded folder.
  EXPECT_EQ(refusal("game_install_start", {{"gameDir", (dir_ / "x").string()}}), kAlreadyInstalled);
  const Reply repair = call("game_install_repair");
  ASSERT_TRUE(repair) << repair.error().message;
  EXPECT_EQ((*repair)["mode"], "repair");
  EXPECT_EQ((*repair)["gameDir"], fs::canonical(game()).string());
  jobs_.current()->work().wait();
}

TEST_F(InstallCommands, PickInstallPathStoresTheFolderAndAnswersTheStatus) {
  // Nothing located yet; the changelist comes from the manifest's name.
  const Reply none = call("get_install_status");
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_EQ((*none)["located"], false);
  EXPECT_EQ((*none)["targetChangelist"], 647472);
  EXPECT_EQ((*none)["serverId"], "official");
  EXPECT_EQ((*none)["runtimeManaged"], true);
  EXPECT_EQ(*call("pick_install_path"), *none);  // cancelled: unchanged
  EXPECT_THAT(picker_.titles, ::testing::ElementsAre(kPickInstallPathTitle));

  // A launch being prepared refuses before the dialog opens.
  {
    auto launch = process_.launch_lock()->try_acquire();
    EXPECT_EQ(refusal("pick_install_path"), kLaunchBeingPrepared);
    EXPECT_EQ(picker_.titles.size(), 1u);
  }
  picker_.answer = installed_game("picked");
  const Reply picked = call("pick_install_path", {{"title", "Pick"}});
  ASSERT_TRUE(picked) << picked.error().message;
  EXPECT_EQ((*picked)["located"], true);
  EXPECT_EQ((*picked)["exePath"], fs::canonical(*picker_.answer / kGameExeInFolder).string());
  // The generated build has no runtime binaries beside the executable.
  EXPECT_EQ((*picked)["runtimeRepairRequired"], true);
  EXPECT_EQ((*picked)["exeSha256"], nullptr);
  EXPECT_EQ(read_install_config(folders_), fs::canonical(*picker_.answer / kGameExeInFolder));
  EXPECT_EQ(refusal("get_install_status", {{"serverId", "elsewhere"}}),
            "That server is not in your list.");
}

}  // namespace
}  // namespace ql::install
