// The launcher's owners, one per subsystem, each owning its state, its threads and their stop.
// They are created in the order of their dependencies; stop() stops them the other way round
// (after the exit clean-up's bounded drains and kills, never instead of them), and only then,
// when the object ends, are they destroyed.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "app/hooks.hpp"
#include "auth/accounts_owner.hpp"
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

class LauncherOwners {
 public:
  // `emit_install_progress` sends an install job's progress to the page.
  LauncherOwners(const config::Settings& settings, const platform::KnownFolders& folders,
                 std::function<void(const nlohmann::ordered_json&)> emit_install_progress);
  LauncherOwners(const LauncherOwners&) = delete;
  LauncherOwners& operator=(const LauncherOwners&) = delete;
  ~LauncherOwners();

  // The neighbouring interfaces the lifecycle hooks call, pointing into the owners.
  const Hooks& hooks() const { return hooks_; }
  // The interfaces of hooks() wired to a stand-in because their subsystem is not built yet.
  std::vector<std::string_view> stand_ins() const { return stand_ins_of(hooks_); }

  // The application handle over the owners, without a shell, folder dialog or Play yet.
  App app(const config::Settings& settings, const platform::KnownFolders& folders,
          LifecycleThreads& threads);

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
  Hooks hooks_;
};

}  // namespace ql::app
