// The application handle: what a command, the setup hook and the run-event handler work with.
// It is cheap to copy (pointers only); the composition root (run) owns everything it points to
// and keeps it alive until the event loop has ended and every owned thread has been joined.
#pragma once

#include "auth/accounts_state.hpp"
#include "auth/deep_links.hpp"
#include "auth/provider_flows.hpp"
#include "backend/clients.hpp"
#include "config/settings.hpp"
#include "coop/coop_owner.hpp"
#include "core/process_state.hpp"
#include "core/task_runtime.hpp"
#include "install/install_state.hpp"
#include "install/jobs/folder_picker.hpp"
#include "install/jobs/install_jobs.hpp"
#include "launch/game_tracking.hpp"
#include "launch/secure_launch.hpp"
#include "logs/session_log_state.hpp"
#include "platform/clock.hpp"
#include "platform/folders.hpp"
#include "servers/realm_directory.hpp"
#include "servers/servers_state.hpp"
#include "shell/shell.hpp"

namespace ql::app {

struct Hooks;
class LifecycleThreads;

struct App {
  const config::Settings* settings;
  core::ProcessState* state;
  core::TaskRuntime* runtime;
  shell::Shell* shell;
  const platform::KnownFolders* folders;
  const platform::Clock* clock;
  // The neighbouring subsystems' interfaces the lifecycle hooks call (app/hooks.hpp).
  const Hooks* hooks = nullptr;
  // The window-rebuild thread (app/lifecycle.hpp).
  LifecycleThreads* threads = nullptr;
  // Co-op's owner: p2p_control_stop, the start gate and the threads of the background threads.
  coop::CoopOwner* coop = nullptr;
  // Each subsystem's own state.
  install::InstallState* install = nullptr;
  backend::BackendClients* backend = nullptr;
  logs::SessionLogState* session_logs = nullptr;
  auth::DeepLinkInbox* deep_links = nullptr;
  auth::AccountsState* accounts = nullptr;
  auth::ProviderFlows* providers = nullptr;
  // The game this launcher started and the scans for running copies of the game.
  launch::GameTracking* games = nullptr;
  install::InstallJobs* install_jobs = nullptr;
  // The shell's folder dialog for the install commands.
  install::FolderPicker* folder_picker = nullptr;
  servers::ServersState* servers = nullptr;
  // The server list as the realm directory sees it (wired to the server list store).
  servers::RealmServerList* realm_servers = nullptr;
  // What Play works with (app/secure_launch_wiring.hpp).
  const launch::SecureLaunchEnv* secure_launch = nullptr;
};

}  // namespace ql::app
