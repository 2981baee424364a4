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
#include "servers/local_warning.hpp"
#include "servers/model/editing.hpp"
#include "servers/selected_server.hpp"
#include "testing/support/test_owners.hpp"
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
  void SetUp() override {
    InstallJobFixture::SetUp();
    owners_ = make_owners();
    current_ = owners_.get();
  }

  // The launcher's owners over the fixture's settings, folders, folder dialog and /proc-shaped
  // folder, their install jobs timed like the fixture's and then changed by `change`.
  std::unique_ptr<ql::testing::TestOwners> make_owners(
      std::function<void(InstallJobsEnv&)> change = {}) {
    auto tune = [this, change = std::move(change)](InstallJobsEnv& e) {
      const InstallJobsEnv fixture = env();
      e.emit_progress = fixture.emit_progress;
      e.timing = fixture.timing;
      e.tuning = fixture.tuning;
      e.workers = fixture.workers;
      if (change) change(e);
    };
    return std::make_unique<ql::testing::TestOwners>(
        settings_, folders_,
        ql::testing::TestOwnerParts{
            .seams = {.proc_root = proc_.path(), .install_jobs = std::move(tune)},
            .folder_picker = &picker_});
  }

  Reply call(std::string_view name, json args = json::object()) {
    const auto* row = commands::find_command(commands::command_table(), name);
    EXPECT_NE(row, nullptr) << name;
    auto bound = row->bind({args, false});
    EXPECT_TRUE(bound) << bound.error();
    const commands::Context& context = current_->context();
    if (row->sync) return bound->sync(context);
    std::promise<Reply> answer;
    auto replied = answer.get_future();
    context.core.tasks().spawn(run_bound(std::move(*bound), context, &answer));
    return replied.get();
  }
  // The job slot, the process state and the server list the commands see.
  InstallJobs& jobs() { return current_->owners.install.jobs(); }
  servers::ServersEnv servers_env() { return current_->owners.servers.env(); }
  core::ProcessState& launcher_state() { return current_->owners.core.state(); }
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

  // Adds a server to the list; its id.
  std::string add_listed_server(servers::NewServer server) {
    const auto list = servers_env();
    EXPECT_TRUE(servers::add_server(list, server));
    return servers::read_server_list(list).servers.back().id;
  }
  std::optional<std::string> stored_game_path(const std::string& id) {
    for (const auto& entry : servers::read_server_list(servers_env()).servers) {
      if (entry.id == id) return entry.game_exe_path;
    }
    return std::nullopt;
  }
  // The executable of a picked folder as the status shows it.
  static std::string exe_of(const fs::path& folder) {
    return fs::canonical(folder / kGameExeInFolder).string();
  }

  // A /proc-shaped folder: the game started by hand shows up there.
  void add_running_game() {
    const fs::path process = proc_.path() / "4321";
    fs::create_directories(process);
    fs::create_symlink("/games/Quellmark-Win64-Shipping.exe", process / "exe");
    std::ofstream(process / "cmdline", std::ios::binary) << "Quellmark-Win64-Shipping.exe";
  }

  FakePicker picker_;
  ql::testing::TempDir proc_{"ql-proc"};
  std::unique_ptr<ql::testing::TestOwners> owners_;
  ql::testing::TestOwners* current_ = nullptr;  // the owners the commands see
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
       [&] { launcher_state().launched_game_pid = 77; }, kCloseGameBeforeRepair},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.arrange) c.arrange();
    EXPECT_EQ(refusal(c.command, c.args), c.refusal);
  }
  EXPECT_EQ(jobs().current(), nullptr);  // no job was started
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
  jobs().current()->work().wait();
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
  jobs().current()->work().wait();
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
    auto launch = launcher_state().launch_lock()->try_acquire();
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

TEST_F(InstallCommands, LocalServersAndRealmsGetTheirOwnGameFolders) {
  const std::string local = add_listed_server({.kind = servers::ServerKind::local,
                                               .name = "Home LAN",
                                               .backend_url = "https://lan.example:7777",
                                               .realm_name = std::nullopt});
  const std::string realm = add_listed_server({.kind = servers::ServerKind::realm,
                                               .name = std::nullopt,
                                               .backend_url = std::nullopt,
                                               .realm_name = "ember-hold"});
  picker_.answer = installed_game("official");
  ASSERT_TRUE(call("pick_install_path"));  // the official server is selected
  const std::string official_exe = exe_of(*picker_.answer);

  // A local server without a folder: its own status, blocked until its warning is accepted.
  const Reply unset = call("get_install_status", {{"serverId", local}});
  ASSERT_TRUE(unset) << unset.error().message;
  EXPECT_EQ((*unset)["located"], false);
  EXPECT_EQ((*unset)["exePath"], nullptr);
  EXPECT_EQ((*unset)["serverId"], local);
  EXPECT_EQ((*unset)["serverKind"], "local");
  EXPECT_EQ((*unset)["serverName"], "Home LAN");
  EXPECT_EQ((*unset)["runtimeManaged"], false);
  EXPECT_EQ((*unset)["playBlockedReason"], kLocalWarningBeforePlaying);
  // A realm plays from the official install until it has a folder of its own.
  const Reply shared = call("get_install_status", {{"serverId", realm}});
  ASSERT_TRUE(shared) << shared.error().message;
  EXPECT_EQ((*shared)["located"], true);
  EXPECT_EQ((*shared)["exePath"], official_exe);
  EXPECT_EQ((*shared)["serverKind"], "velmora_realm");
  EXPECT_EQ((*shared)["serverName"], "ember-hold");
  EXPECT_EQ((*shared)["runtimeManaged"], true);

  // Which game path each pick changes; the official install's folder is no local server's.
  struct Case {
    const char* name;
    json args;
    std::string folder;  // a new game folder, or empty for the official one
    std::string refusal;
    std::string changed_server;  // whose path in servers.json changed, or "official"
  };
  const Case cases[] = {
      {"local server on the official folder",
       {{"serverId", local}, {"ownFolder", true}},
       "",
       std::string(servers::kLocalOnOfficialFolder),
       ""},
      {"local server", {{"serverId", local}}, "lan", "", local},
      {"realm sharing the official install", {{"serverId", realm}}, "shared", "", "official"},
      {"realm's own folder", {{"serverId", realm}, {"ownFolder", true}}, "own", "", realm},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto official_before = read_install_config(folders_);
    const auto local_before = stored_game_path(local);
    const auto realm_before = stored_game_path(realm);
    picker_.answer = c.folder.empty() ? dir_ / "official" : installed_game(c.folder);
    const Reply picked = call("pick_install_path", c.args);
    if (!c.refusal.empty()) {
      EXPECT_EQ(picked ? "answered" : picked.error().message, c.refusal);
    } else {
      ASSERT_TRUE(picked) << picked.error().message;
      EXPECT_EQ((*picked)["serverId"], c.args["serverId"]);
      EXPECT_EQ((*picked)["located"], true);
      EXPECT_EQ((*picked)["exePath"], exe_of(*picker_.answer));
    }
    const std::string exe = c.refusal.empty() ? exe_of(*picker_.answer) : "";
    EXPECT_EQ(read_install_config(folders_),
              c.changed_server == "official" ? std::optional<fs::path>(exe) : official_before);
    EXPECT_EQ(stored_game_path(local),
              c.changed_server == local ? std::optional<std::string>(exe) : local_before);
    EXPECT_EQ(stored_game_path(realm),
              c.changed_server == realm ? std::optional<std::string>(exe) : realm_before);
  }
  // A local server's executable is hashed without the launcher's runtime files beside it.
  const Reply lan = call("get_install_status", {{"serverId", local}});
  ASSERT_TRUE(lan) << lan.error().message;
  EXPECT_EQ((*lan)["runtimeRepairRequired"], false);
  EXPECT_EQ((*lan)["error"], nullptr);
  EXPECT_EQ((*lan)["exeSha256"].get<std::string>().size(), 64u);

  // Selected and accepted, the local server is the one the status without an id is about.
  ASSERT_TRUE(servers::select_server(servers_env(), local));
  ASSERT_TRUE(servers::acknowledge_local_server_warning(servers_env(), local, false));
  const Reply selected = call("get_install_status");
  ASSERT_TRUE(selected) << selected.error().message;
  EXPECT_EQ((*selected)["serverId"], local);
  EXPECT_EQ((*selected)["exePath"], exe_of(dir_ / "lan"));
  EXPECT_EQ((*selected)["playBlockedReason"], nullptr);
  // A launch being prepared refuses a change of the selected server's folder before the
  // dialog opens; the official install (no longer in play) can still change.
  const auto titles = picker_.titles.size();
  auto launch = launcher_state().launch_lock()->try_acquire();
  ASSERT_TRUE(launch);
  EXPECT_EQ(refusal("pick_install_path"), kLaunchBeingPrepared);
  EXPECT_EQ(picker_.titles.size(), titles);
  picker_.answer = installed_game("official-2");
  const Reply official = call("pick_install_path", {{"serverId", "official"}});
  ASSERT_TRUE(official) << official.error().message;
  EXPECT_EQ(read_install_config(folders_), fs::path(exe_of(*picker_.answer)));
}

TEST_F(InstallCommands, PausedReinstallIntoTheRecordedFolderIsNotLocatedAcrossARestart) {
  // The folder install.json names is installed into again, and the install is paused.
  const fs::path exe_path = exe();
  {
    InstallJobs* running = nullptr;
    const auto paused_owners = make_owners([&running](InstallJobsEnv& e) {
      e.workers = 1;
      e.flush = flush_with_fault_at(3, [&running]() -> OsResult {
        running->pause();
        return {};
      });
    });
    InstallJobs& paused = paused_owners->owners.install.jobs();
    running = &paused;
    current_ = paused_owners.get();
    ASSERT_TRUE(paused.start(InstallMode::install, game()));
    ASSERT_EQ(wait_end(paused)["state"], "paused");
    ASSERT_TRUE(fs::is_regular_file(exe_path));  // pre-sized, not written yet
    ASSERT_TRUE(write_install_config(folders_, fs::canonical(exe_path)));
    const Reply status = call("get_install_status");
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ((*status)["located"], false);
    EXPECT_EQ((*status)["exeSha256"], nullptr);
    current_ = owners_.get();
  }
  // After a restart (a fresh job slot and hash cache): still not located, and the pending
  // install is offered with its progress.
  const auto restarted = make_owners();
  current_ = restarted.get();
  const Reply status = call("get_install_status");
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ((*status)["located"], false);
  EXPECT_EQ((*status)["exePath"], nullptr);
  const Reply overview = call("game_install_overview");
  ASSERT_TRUE(overview) << overview.error().message;
  EXPECT_EQ((*overview)["pending"]["mode"], "install");
  EXPECT_GT((*overview)["pending"]["downloadDone"], 0);

  // Continue: the install completes and the game is located again.
  const Reply resumed = call("game_install_start", {{"gameDir", game().string()}});
  ASSERT_TRUE(resumed) << resumed.error().message;
  EXPECT_EQ(wait_end(jobs())["state"], "done");
  const Reply done = call("get_install_status");
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ((*done)["located"], true);
  EXPECT_EQ((*done)["exePath"], fs::canonical(exe_path).string());
}

}  // namespace
}  // namespace ql::install
