#include "app/hooks.hpp"

#include "app/platform_factory.hpp"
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

// Co-op: the control loop runs once bound; the client-world watch returns at once.
class CoopThreads final : public coop::ControlLoopThreads, public StandIn {
 public:
  std::string_view stands_in_for() const override { return "coop::BackgroundThreads"; }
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

struct ProductionServices::Parts {
  SelectedServerGame selected_game;
  std::unique_ptr<platform::CredentialVault> vault;
  NoRegistry registry;
  CoopThreads coop_threads;
  NoHostSessions host_sessions;
  std::unique_ptr<coop::CoopControl> coop_control{};
};

ProductionServices::ProductionServices(const config::Settings& settings,
                                       const platform::KnownFolders& folders)
    : parts_(new Parts{.selected_game = SelectedServerGame(folders, settings.backend.official_url),
                       .vault = make_credential_vault(),
                       .registry = {},
                       .coop_threads = {},
                       .host_sessions = {}}) {}

ProductionServices::~ProductionServices() = default;

servers::SelectedGame& ProductionServices::selected_game() {
  return parts_->selected_game;
}
platform::UserRegistry& ProductionServices::user_registry() {
  return parts_->registry;
}
platform::CredentialVault& ProductionServices::credential_vault() {
  return *parts_->vault;
}
coop::BackgroundThreads& ProductionServices::coop_threads() {
  return parts_->coop_threads;
}
coop::HostSessions& ProductionServices::host_sessions() {
  return parts_->host_sessions;
}
void ProductionServices::bind_coop_control(coop::CoopControlParts parts) {
  parts_->coop_control = std::make_unique<coop::CoopControl>(parts);
  parts_->coop_threads.bind_control_loop(
      [control = parts_->coop_control.get()](std::stop_token stop) { control->run(stop); });
}

std::optional<std::filesystem::path> ShellFolderPicker::pick_folder(std::string_view title) {
  if (shell_ == nullptr) return std::nullopt;
  return shell_->pick_folder(title);
}

launch::FolderOpener shell_folder_opener(shell::Shell* const& shell) {
  return [&shell](const std::filesystem::path& folder) -> std::expected<void, std::string> {
    if (shell == nullptr) return std::unexpected(std::string("no shell"));
    return shell->open(folder.string());
  };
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

}  // namespace ql::app
