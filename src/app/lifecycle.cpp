// The run-event handler and the start of the window-rebuild thread. The setup hook is in
// setup.cpp, the exit clean-up and the rebuild thread's body in exit.cpp.
#include "app/lifecycle.hpp"

#include <type_traits>

#include "app/exit.hpp"
#include "app/services.hpp"
#include "app/setup.hpp"

namespace ql::app {
namespace {

void on_exit_requested(App app, const shell::ExitRequested& request) {
  const bool hosted = services_of(app).find_running_host_session(app);
  const bool game_running = app.state->launched_game_pid.load() != 0;
  const bool closing = app.state->launcher_closing.load();
  if (closing || request.code.has_value() || (!game_running && !hosted)) {
    run_exit_cleanup(app);
    return;
  }
  const bool close_requested = app.state->main_close_requested.exchange(false);
  log_exit_event(app, std::string("launcher exit refused: the window went away without an explicit "
                                  "exit while a game runs (closeRequested=") +
                          (close_requested ? "true" : "false") +
                          "); keeping the game and rebuilding the window");
  spawn_window_rebuild(app);
  if (request.prevent_exit) request.prevent_exit();
}

}  // namespace

void on_run_event(App app, const shell::RunEvent& event) {
  std::visit(
      [&app](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, shell::WindowEvent>) {
          if (e.kind == shell::WindowEvent::Kind::close_requested && e.label == "main") {
            app.state->main_close_requested.store(true);
          }
        } else if constexpr (std::is_same_v<E, shell::ExitRequested>) {
          on_exit_requested(app, e);
        } else if constexpr (std::is_same_v<E, shell::LoopExit>) {
          run_exit_cleanup(app);
        }
      },
      event);
}

void spawn_window_rebuild(App app) {
  if (app.state->window_rebuild_running.exchange(true)) return;
  spawn_detached(watch_launcher_window, app);
}

}  // namespace ql::app
