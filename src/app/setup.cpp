#include "app/setup.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <system_error>
#include <thread>

#include "app/legacy_cleanup.hpp"
#include "app/lifecycle.hpp"
#include "app/services.hpp"
#include "core/fatal_exit.hpp"

namespace ql::app {

void fatal_error(std::string_view message) {
  core::exit_fatally(message);
}

void spawn_detached(std::function<void(App)> body, App app) {
  try {
    std::thread([body = std::move(body), app] { body(app); }).detach();
  } catch (const std::system_error&) {
    fatal_error("failed to spawn thread");
  }
}

void start_p2p_background_threads(App app) {
  if (app.state->p2p_control_stop.load()) return;
  auto started = app.state->p2p_threads_started().lock();
  if (started.marked() || *started) return;
  *started = true;
  const Services& services = services_of(app);
  spawn_detached(services.client_world_ready_thread, app);
  spawn_detached(services.p2p_control_thread, app);
}

void on_app_setup(App app) {
  const Services& services = services_of(app);
  run_legacy_cleanup(*app.folders, services.user_registry, services.credential_vault, std::cerr);
  // The listener first, so a link that arrives during start-up is not lost between the two.
  services.register_deep_link_listener(app);
  services.handle_launch_deep_links(app);
  app.runtime->spawn(services.runtime_prefetch_task(app));
  start_p2p_background_threads(app);
  if (const auto exe = services.selected_game_exe(app); exe && !exe->parent_path().empty()) {
    services.spawn_game_files_warm_up(app, exe->parent_path());
  }
}

}  // namespace ql::app
