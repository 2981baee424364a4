// The run-event handler, the start of the window-rebuild thread and the owner of the lifecycle
// threads. The setup hook is in setup.cpp, the exit clean-up and the rebuild thread's body in
// exit.cpp.
#include "app/lifecycle.hpp"

#include <condition_variable>
#include <system_error>
#include <type_traits>

#include "app/exit.hpp"
#include "app/hooks.hpp"
#include "app/setup.hpp"

namespace ql::app {
namespace {

void on_exit_requested(App app, const shell::ExitRequested& request) {
  core::ProcessState& state = app.context.core.state();
  const bool hosted = app.hooks.host_sessions->find_running_host_session();
  const bool game_running = state.launched_game_pid.load() != 0;
  const bool closing = state.launcher_closing.load();
  if (closing || request.code.has_value() || (!game_running && !hosted)) {
    run_exit_cleanup(app);
    return;
  }
  const bool close_requested = state.main_close_requested.exchange(false);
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
            app.context.core.state().main_close_requested.store(true);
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
  try {
    app.threads.start_window_rebuild(
        [app](std::stop_token stop) { watch_launcher_window(app, std::move(stop)); });
  } catch (const std::system_error&) {
    fatal_error("failed to spawn thread");
  }
}

bool LifecycleThreads::start_window_rebuild(std::function<void(std::stop_token)> body) {
  if (rebuild_running_.exchange(true)) return false;
  std::lock_guard lock(mutex_);
  if (stopped_) {
    rebuild_running_.store(false);
    return false;
  }
  // A previous rebuild has ended (it cleared the flag); collect its thread.
  if (rebuild_.joinable()) rebuild_.join();
  try {
    rebuild_ = std::jthread([this, body = std::move(body)](std::stop_token stop) {
      struct Running {
        std::atomic<bool>& flag;
        ~Running() { flag.store(false); }
      } running{rebuild_running_};
      body(std::move(stop));
    });
  } catch (...) {
    rebuild_running_.store(false);
    throw;
  }
  return true;
}

void LifecycleThreads::stop() {
  std::jthread rebuild;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    rebuild = std::move(rebuild_);
  }
  // Leaving the scope asks it to stop and joins it.
}

}  // namespace ql::app
