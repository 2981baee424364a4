#include "app/services.hpp"

#include <thread>

#include "app/legacy_cleanup.hpp"
#include "install/game_files.hpp"
#include "install/install_config.hpp"

namespace ql::app {
namespace {

// Linux keeps no registry: a previous launcher left nothing there to remove.
class NoRegistry final : public platform::UserRegistry {
 public:
  std::expected<platform::RemoveOutcome, platform::OsError> remove_tree(
      std::wstring_view) override {
    return platform::RemoveOutcome::not_found;
  }
};

// The co_return makes this a coroutine, as the hook has to hand back an awaitable; it finishes as
// soon as it is resumed.
asio::awaitable<void> no_prefetch(App) {
  co_return;
}

Services make_default_services() {
  // Static because the table keeps only a raw pointer to it, which must stay valid after this
  // function returns.
  static NoRegistry registry;
  Services s;
  s.register_deep_link_listener = [](App) {};
  s.handle_launch_deep_links = [](App) {};
  s.runtime_prefetch_task = no_prefetch;
  s.client_world_ready_thread = [](App) {};
  s.p2p_control_thread = [](App) {};
  s.find_running_host_session = [](App) { return false; };
  s.stop_all_player_host_sessions = [](App) -> std::uint32_t { return 0; };
  // Agrees with the count of 0 above: nothing is left to wait for, so the timeout goes unused.
  s.wait_player_host_sessions_gone = [](App, std::chrono::milliseconds) { return true; };
  s.shutdown_transport_module = [](App) {};
  // Until the server list exists the official server is the selected one: its game is the
  // official install recorded in install.json.
  s.selected_game_exe = [](App app) -> std::optional<std::filesystem::path> {
    return install::read_install_config(*app.folders);
  };
  s.spawn_game_files_warm_up = [](App app, const std::filesystem::path& exe_folder) {
    install::GameFilesCheckEnv env{
        .install = &app.settings->install,
        .remove_legacy_game_files = [](const std::filesystem::path& folder) {
          remove_legacy_game_files(folder);
        }};
    // The environment points into app.settings and holds no copy, so the settings must stay alive
    // for as long as the warm-up uses them.
    install::spawn_game_files_warm_up(std::move(env), exe_folder);
  };
  s.terminate_job_processes = [](std::uint32_t) -> std::expected<void, std::string> { return {}; };
  s.user_registry = &registry;
  s.credential_vault = nullptr;
  s.sleep_for = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  return s;
}

}  // namespace

const Services& default_services() {
  // Built on the first call; the language makes concurrent first callers wait for that one
  // initialisation.
  static const Services services = make_default_services();
  return services;
}

const Services& services_of(const App& app) {
  return app.services != nullptr ? *app.services : default_services();
}

}  // namespace ql::app
