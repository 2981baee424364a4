/*
 * Builds the subsystem owners and ties them together with references and callbacks, so that a
 * later owner can use the earlier ones without owning them. The runtime prefetch, for example,
 * reads sessions from accounts, asks launch whether a game runs and works on the core's task
 * runtime. Those links dictate the lifetimes: construction follows the dependencies, and stop()
 * goes through the owners in reverse while the objects still exist. The hooks and the command
 * context are views onto the same owners.
 */
#include "app/owners.hpp"

#include "app/exit.hpp"
#include "app/platform_factory.hpp"

#include <iostream>

#include "auth/service_status.hpp"
#include "config/app_context.hpp"
#include "runtime/runtime_updates.hpp"
#include "servers/selected_server.hpp"
#include "servers/server_views.hpp"

namespace ql::app {
namespace {

// The runtime prefetch: the selected server's runtime files on the channel of the official
// account's policy, installed under the runtime install lock; nothing is replaced while the game
// or its dedicated server runs.
runtime::PrefetchEnv prefetch_env(const config::Settings& settings,
                                  const platform::KnownFolders& folders,
                                  core::CoreOwner& core_owner, auth::AccountsOwner& accounts,
                                  launch::LaunchOwner& launch_owner) {
  runtime::RuntimeUpdateEnv env = runtime::official_runtime_env(settings, accounts.sessions());
  // Must be set before `install` below copies env, or the copy would lack the check. The callback
  // holds a reference into the launch owner, which therefore has to outlive the runtime owner.
  env.game_or_server_running = [&games =
                                    launch_owner.games()](const std::filesystem::path& folder) {
    return games.game_or_server_running(folder);
  };
  core::TaskRuntime& tasks = core_owner.tasks();
  return runtime::PrefetchEnv{
      .runtime = &tasks,
      .selected_server =
          [folders = &folders, url = settings.backend.official_url] {
            // The server is resolved when the prefetch calls this, not when the owners are built,
            // so the environment is put together anew on each call.
            return runtime::selected_runtime_server(servers::ServersEnv{folders, url, nullptr});
          },
      .policy_channel = [&accounts]() -> std::expected<std::string, std::string> {
        // The policy is fetched on each call and from the official backend, whichever server is
        // selected. A failure is passed on as its error text, with no fallback channel.
        auto policy =
            auth::fetch_account_policy(accounts.sessions(), backend::BackendTarget::official());
        if (!policy) return std::unexpected(std::move(policy.error()));
        return std::move(policy->channel);
      },
      .install =
          [&tasks, lock = core_owner.state().runtime_install_lock(), env](
              runtime::RuntimeServer server, std::string channel) {
            // Works on its own copy of env, while the install lock comes from the core's state, so
            // other runtime installs taking that lock are kept apart from this one.
            return runtime::install_runtime_files(tasks, lock, std::move(server),
                                                  std::move(channel), env);
          },
      .diagnostics = &std::cerr};
}

}  // namespace

// The reason for a missing base folder is dropped here; callers just get a path below the
// temporary folder. temp_directory_path can itself throw when no such folder is available.
std::filesystem::path launcher_data_folder(
    std::expected<std::filesystem::path, platform::OsError> base) {
  if (base) return *base / config::kIdentifier;
  return std::filesystem::temp_directory_path() / config::kIdentifier;
}

// Members are initialised in the order the class declares them, whatever the order of this list,
// so moving a declaration in the header can make an initialiser use an owner that is not built
// yet. settings_ and folders_ come after the owners, which is why the initialisers use the
// parameters. hooks_ comes last because it takes addresses inside the owners; those addresses are
// also why the object cannot be copied. The job exit code is the one run_exit_cleanup terminates
// with.
LauncherOwners::LauncherOwners(
    const config::Settings& settings, const platform::KnownFolders& folders,
    std::function<void(const nlohmann::ordered_json&)> emit_install_progress, OwnerSeams seams)
    : services(settings, folders),
      core(),
      coop(services.coop_threads(), services.host_sessions()),
      launch(core.state().launched_game_pid, kJobTerminationExitCode, std::move(seams.proc_root)),
      servers(folders, settings.backend.official_url, seams.realm_servers),
      install(
          settings, folders, core.state(), std::move(emit_install_progress),
          [env = servers.env(), &state = core.state()](const std::filesystem::path& game_exe,
                                                       bool* refused) {
            // env is a copy taken while the install owner is built, whereas state refers to the
            // core's own object.
            return ql::servers::record_official_game_path(env, state, game_exe, refused);
          },
          seams.install_jobs),
      accounts(
          settings,
          seams.session_store
              ? std::move(seams.session_store)
              : auth::platform_session_store(
                    make_data_protection(services.credential_vault(),
                                         launcher_data_folder(folders.roaming_app_data())),
                    services.credential_vault(), launcher_data_folder(folders.roaming_app_data()),
                    {.host_sessions = &coop.host_sessions(),
                     .end_launched_game =
                         [&jobs = launch.jobs()](std::uint32_t code) {
                           (void)jobs.end_launched_game(code);
                         },
                     .current_game_server =
                         [&games = launch.games()] { return games.current_game_record(); }}),
          core.state().handoff_pending, core.tasks(), std::move(seams.session_clock)),
      runtime(prefetch_env(settings, folders, core, accounts, launch)),
      settings_(settings),
      folders_(folders),
      hooks_{.deep_links = &accounts.deep_link_hooks(),
             .runtime_prefetch = &runtime.prefetch(),
             .coop_threads = &coop.background(),
             .host_sessions = &coop.host_sessions(),
             .selected_game = &services.selected_game(),
             .game_files_warm_up = &install.warm_up(),
             .jobs = &launch.jobs(),
             .user_registry = &services.user_registry(),
             .credential_vault = &services.credential_vault()} {
  // This has to wait for the constructor body: the control loop needs accounts, install, launch
  // and coop, yet services, which holds it, is built before them. It must also come before the
  // background threads start. As services is destroyed last, the loop has to be ended by stop()
  // before the owners it refers to go away.
  services.bind_coop_control({.clients = accounts.clients(),
                              .settings = settings,
                              .tokens = accounts.sessions(),
                              .folders = folders,
                              .install = install.state(),
                              .session_logs = launch.session_logs(),
                              .realm_hosting = coop.realm_hosting(),
                              .presence = coop.presence(),
                              .launched_game_pid = core.state().launched_game_pid});
}

commands::Context LauncherOwners::context(const platform::Clock& clock,
                                          install::FolderPicker& folder_picker,
                                          const launch::FolderOpener& open_folder,
                                          const launch::SecureLaunchEnv& secure_launch) {
  return commands::Context{.settings = settings_,
                           .folders = folders_,
                           .clock = clock,
                           .core = core,
                           .coop = coop,
                           .launch = launch,
                           .servers = servers,
                           .install = install,
                           .accounts = accounts,
                           .runtime = runtime,
                           .folder_picker = folder_picker,
                           .open_folder = open_folder,
                           .secure_launch = secure_launch};
}

// Stopping here, before any member is destroyed, means an owner that is still winding down can
// reach the others through its callbacks.
LauncherOwners::~LauncherOwners() {
  stop();
}

void LauncherOwners::stop() {
  // The reverse of construction: runtime goes first because its callbacks use accounts, launch and
  // core, and core goes last because its task runtime serves the others. A new owner needs its
  // place here as well as in the class.
  runtime.stop();
  accounts.stop();
  install.stop();
  servers.stop();
  launch.stop();
  coop.stop();
  core.stop();
}

}  // namespace ql::app
