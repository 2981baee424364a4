// The neighbouring subsystems' interfaces that the setup hook, the exit handling and the window
// rebuild call, each declared in its subsystem's folder, and their production assembly. A
// subsystem that is not built yet is wired to a documented stand-in until it lands; tests hand
// in recording fakes.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "auth/accounts_state.hpp"
#include "auth/deep_links.hpp"
#include "config/settings.hpp"
#include "coop/background_threads.hpp"
#include "coop/control_threads.hpp"
#include "coop/host_sessions.hpp"
#include "core/process_state.hpp"
#include "core/task_runtime.hpp"
#include "install/game_files.hpp"
#include "install/install_state.hpp"
#include "install/jobs/folder_picker.hpp"
#include "launch/game_tracking.hpp"
#include "launch/job_control.hpp"
#include "launch/session_history.hpp"
#include "platform/credential_vault.hpp"
#include "platform/folders.hpp"
#include "platform/game_job.hpp"
#include "platform/registry.hpp"
#include "runtime/prefetch.hpp"
#include "servers/selected_game.hpp"
#include "shell/shell.hpp"

namespace ql::app {

// Every pointer but the two platform services is set. Each points into an owner or the
// production services (app/owners.hpp); tests hand in recording fakes.
struct Hooks {
  auth::DeepLinkHooks* deep_links = nullptr;
  runtime::Prefetch* runtime_prefetch = nullptr;
  coop::BackgroundThreads* coop_threads = nullptr;
  coop::HostSessions* host_sessions = nullptr;
  servers::SelectedGame* selected_game = nullptr;
  install::GameFilesWarmUp* game_files_warm_up = nullptr;
  launch::JobControl* jobs = nullptr;
  // For the legacy clean-up; null skips that step.
  platform::UserRegistry* user_registry = nullptr;
  platform::CredentialVault* credential_vault = nullptr;
};

// The shell's native folder dialog as the install commands ask for it; no dialog (a cancel)
// while the shell does not exist.
class ShellFolderPicker final : public install::FolderPicker {
 public:
  // `shell` is set once the shell is built and cleared once it is gone.
  explicit ShellFolderPicker(shell::Shell* const& shell) : shell_(shell) {}
  std::optional<std::filesystem::path> pick_folder(std::string_view title) override;

 private:
  shell::Shell* const& shell_;
};

// The shell's opener of folders in the file manager; it fails while the shell does not exist.
// `shell` as for ShellFolderPicker.
launch::FolderOpener shell_folder_opener(shell::Shell* const& shell);

// The interfaces of `hooks` wired to a stand-in, by name ("coop::HostSessions", ...); a missing
// credential vault counts as one.
std::vector<std::string_view> stand_ins_of(const Hooks& hooks);

// The platform services the production wiring uses and the stand-ins of the neighbouring
// interfaces whose subsystem is not built yet: the co-op background threads and hosted sessions.
class ProductionServices {
 public:
  ProductionServices(const config::Settings& settings, const platform::KnownFolders& folders);
  ProductionServices(const ProductionServices&) = delete;
  ProductionServices& operator=(const ProductionServices&) = delete;
  ~ProductionServices();

  servers::SelectedGame& selected_game();
  platform::UserRegistry& user_registry();
  platform::CredentialVault& credential_vault();
  coop::BackgroundThreads& coop_threads();
  coop::HostSessions& host_sessions();
  // Runs the co-op control loop over `parts` from now on (before the background threads start).
  void bind_coop_control(coop::CoopControlParts parts);

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace ql::app
