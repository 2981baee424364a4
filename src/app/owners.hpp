// The launcher's owners, one per subsystem, each owning its state, its threads and their stop.
// They are created in the order of their dependencies; stop() stops them the other way round
// (after the exit clean-up's bounded drains and kills, never instead of them), and only then,
// when the object ends, are they destroyed.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/hooks.hpp"
#include "auth/accounts_owner.hpp"
#include "commands/command.hpp"
#include "config/settings.hpp"
#include "coop/coop_owner.hpp"
#include "core/core_owner.hpp"
#include "install/install_owner.hpp"
#include "launch/launch_owner.hpp"
#include "platform/folders.hpp"
#include "platform/os_error.hpp"
#include "runtime/runtime_owner.hpp"
#include "servers/servers_owner.hpp"

namespace ql::app {

// The launcher's own folder below a known folder; below the temporary folder when the known
// folder is unknown.
std::filesystem::path launcher_data_folder(
    std::expected<std::filesystem::path, platform::OsError> base);

// The parts of the owners that tests replace; the launcher runs with the defaults.
struct OwnerSeams {
  // Where the scans for running copies of the game look.
  std::filesystem::path proc_root = "/proc";
  // The saved sessions' store; none: the platform's, sealed in the roaming data folder.
  std::unique_ptr<auth::SessionStore> session_store = {};
  // The token cache's monotonic clock; none: the steady clock.
  std::function<std::chrono::steady_clock::time_point()> session_clock = {};
  // The server list as the realm directory reads and pins it; none: the stored one.
  servers::RealmServerList* realm_servers = nullptr;
  // Changes the install jobs' timing, tuning and workers; none: the launcher's own.
  std::function<void(install::InstallJobsEnv&)> install_jobs = {};
};

class LauncherOwners {
 public:
  // `emit_install_progress` sends an install job's progress to the page. `settings` and
  // `folders` outlive the owners.
  LauncherOwners(const config::Settings& settings, const platform::KnownFolders& folders,
                 std::function<void(const nlohmann::ordered_json&)> emit_install_progress,
                 OwnerSeams seams = {});
  LauncherOwners(const LauncherOwners&) = delete;
  LauncherOwners& operator=(const LauncherOwners&) = delete;
  ~LauncherOwners();

  // The neighbouring interfaces the lifecycle hooks call, pointing into the owners.
  const Hooks& hooks() const { return hooks_; }
  // The interfaces of hooks() wired to a stand-in because their subsystem is not built yet.
  std::vector<std::string_view> stand_ins() const { return stand_ins_of(hooks_); }

  const config::Settings& settings() const { return settings_; }
  const platform::KnownFolders& folders() const { return folders_; }

  // The commands' context: the owners with the settings and folders they were built with, and
  // what the composition root adds around them. Everything handed in outlives the context.
  commands::Context context(const platform::Clock& clock, install::FolderPicker& folder_picker,
                            const launch::FolderOpener& open_folder,
                            const launch::SecureLaunchEnv& secure_launch);

  // Stops every owner, the last created first. Later calls do nothing more.
  void stop();

  // Named like their subsystems, so spelled out in full.
  ProductionServices services;
  ql::core::CoreOwner core;
  ql::coop::CoopOwner coop;
  ql::launch::LaunchOwner launch;
  ql::servers::ServersOwner servers;
  ql::install::InstallOwner install;
  ql::auth::AccountsOwner accounts;
  ql::runtime::RuntimeOwner runtime;

 private:
  const config::Settings& settings_;
  const platform::KnownFolders& folders_;
  Hooks hooks_;
};

}  // namespace ql::app
