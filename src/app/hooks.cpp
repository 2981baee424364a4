#include "app/hooks.hpp"

#include <iostream>

#include "app/platform_factory.hpp"
#include "auth/service_status.hpp"
#include "install/install_config.hpp"
#include "install/legacy_game_files.hpp"
#include "launch/game_jobs.hpp"
#include "runtime/runtime_prefetch.hpp"
#include "servers/selected_server.hpp"

namespace ql::app {
namespace {

// ---- Wired for real -----------------------------------------------------------------------

// The selected server's game, as the server list resolves it (the official install recorded in
// install.json while the official server or a realm without its own folder is selected).
class SelectedServerGame final : public servers::SelectedGame {
 public:
  SelectedServerGame(const platform::KnownFolders& folders, std::string_view official_url)
      : env_{&folders, official_url, nullptr} {}
  std::optional<std::filesystem::path> selected_game_exe() override {
    return servers::selected_game_exe_path(env_);
  }

 private:
  servers::ServersEnv env_;
};

// Linux keeps no registry: a previous launcher left nothing there to remove.
class NoRegistry final : public platform::UserRegistry {
 public:
  std::expected<platform::RemoveOutcome, platform::OsError> remove_tree(
      std::wstring_view) override {
    return platform::RemoveOutcome::not_found;
  }
};

// ---- Stand-ins until their subsystem is built ---------------------------------------------

// Marks a stand-in with the interface it stands in for.
class StandIn {
 public:
  virtual ~StandIn() = default;
  virtual std::string_view stands_in_for() const = 0;
};

// The runtime files, until connect_runtime_prefetch: the prefetch ends at once.
class NoRuntimePrefetch final : public runtime::Prefetch, public StandIn {
 public:
  std::string_view stands_in_for() const override { return "runtime::Prefetch"; }
  asio::awaitable<void> runtime_prefetch_task() override { co_return; }
};

// Co-op: both background threads return at once.
class NoCoopThreads final : public coop::BackgroundThreads, public StandIn {
 public:
  std::string_view stands_in_for() const override { return "coop::BackgroundThreads"; }
  void client_world_ready_thread(std::stop_token) override {}
  void p2p_control_thread(std::stop_token) override {}
};

// Co-op: no session is ever hosted and no transport module is ever loaded.
class NoHostSessions final : public coop::HostSessions, public StandIn {
 public:
  std::string_view stands_in_for() const override { return "coop::HostSessions"; }
  bool find_running_host_session() override { return false; }
  std::uint32_t stop_all_player_host_sessions() override { return 0; }
  bool wait_player_host_sessions_gone(std::chrono::milliseconds) override { return true; }
  void shutdown_transport_module() override {}
};

}  // namespace

struct ProductionHooks::Parts {
  SelectedServerGame selected_game;
  std::unique_ptr<platform::CredentialVault> vault;
  NoRegistry registry;
  install::GameFilesWarmUpThreads warm_up;
  auth::DeepLinkRouter deep_links;
  NoRuntimePrefetch prefetch;
  std::optional<runtime::RuntimePrefetch> runtime_prefetch;
  NoCoopThreads coop_threads;
  NoHostSessions host_sessions;
  launch::GameJobs jobs;
};

ProductionHooks::ProductionHooks(const config::Settings& settings,
                                 const platform::KnownFolders& folders,
                                 install::InstallState& install, auth::DeepLinkInbox& deep_links)
    : settings_(settings),
      folders_(folders),
      parts_(new Parts{.selected_game = SelectedServerGame(folders, settings.backend.official_url),
                       .vault = make_credential_vault(),
                       .registry = {},
                       .warm_up = install::GameFilesWarmUpThreads(install::GameFilesCheckEnv{
                           .install = &settings.install,
                           .state = &install,
                           .remove_legacy_game_files =
                               [](const std::filesystem::path& folder) {
                                 install::remove_legacy_game_files(folder, std::cerr);
                               },
                           .stop = {}}),
                       .deep_links = auth::DeepLinkRouter(deep_links),
                       .prefetch = {},
                       .runtime_prefetch = {},
                       .coop_threads = {},
                       .host_sessions = {},
                       .jobs = {}}) {
  hooks_ = Hooks{.deep_links = &parts_->deep_links,
                 .runtime_prefetch = &parts_->prefetch,
                 .coop_threads = &parts_->coop_threads,
                 .host_sessions = &parts_->host_sessions,
                 .selected_game = &parts_->selected_game,
                 .game_files_warm_up = &parts_->warm_up,
                 .jobs = &parts_->jobs,
                 .user_registry = &parts_->registry,
                 .credential_vault = parts_->vault.get()};
  stand_ins_ = stand_ins_of(hooks_);
}

std::optional<std::filesystem::path> ShellFolderPicker::pick_folder(std::string_view title) {
  if (shell_ == nullptr) return std::nullopt;
  return shell_->pick_folder(title);
}

platform::ProcessJobs& ProductionHooks::process_jobs() {
  return parts_->jobs.processes();
}

std::vector<std::string_view> stand_ins_of(const Hooks& hooks) {
  std::vector<std::string_view> names;
  const auto note = [&names](const auto* hook) {
    if (const auto* stand_in = dynamic_cast<const StandIn*>(hook)) {
      names.push_back(stand_in->stands_in_for());
    }
  };
  note(hooks.deep_links);
  note(hooks.runtime_prefetch);
  note(hooks.coop_threads);
  note(hooks.host_sessions);
  note(hooks.selected_game);
  note(hooks.game_files_warm_up);
  note(hooks.jobs);
  note(hooks.user_registry);
  if (hooks.credential_vault == nullptr) names.push_back("platform::CredentialVault");
  return names;
}

ProductionHooks::~ProductionHooks() {
  stop();
}

void ProductionHooks::connect_runtime_prefetch(core::TaskRuntime& runtime,
                                               core::ProcessState& state,
                                               auth::AccountsState& accounts,
                                               launch::GameTracking& games) {
  const platform::KnownFolders* folders = &folders_;
  runtime::RuntimeUpdateEnv env = runtime::official_runtime_env(settings_, accounts.sessions());
  env.game_or_server_running = [&games](const std::filesystem::path& folder) {
    return games.game_or_server_running(folder);
  };
  parts_->runtime_prefetch.emplace(runtime::PrefetchEnv{
      .runtime = &runtime,
      .selected_server =
          [folders, url = settings_.backend.official_url] {
            return runtime::selected_runtime_server(servers::ServersEnv{folders, url, nullptr});
          },
      .policy_channel = [&accounts]() -> std::expected<std::string, std::string> {
        auto policy =
            auth::fetch_account_policy(accounts.sessions(), backend::BackendTarget::official());
        if (!policy) return std::unexpected(std::move(policy.error()));
        return std::move(policy->channel);
      },
      .install =
          [&runtime, lock = state.runtime_install_lock(), env](runtime::RuntimeServer server,
                                                               std::string channel) {
            return runtime::install_runtime_files(runtime, lock, std::move(server),
                                                  std::move(channel), env);
          },
      .diagnostics = &std::cerr});
  hooks_.runtime_prefetch = &*parts_->runtime_prefetch;
  stand_ins_ = stand_ins_of(hooks_);
}

void ProductionHooks::stop() {
  parts_->warm_up.stop();
}

}  // namespace ql::app
