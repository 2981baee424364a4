// The hooks the shell calls over the launcher's life: the setup hook once the event loop is
// ready and window "main" exists, the run-event handler for window events and exit requests,
// and the window rebuild (also started by a second start that finds no window "main"); and
// LifecycleThreads, the owner of the threads they start.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "core/wait_unless_stopped.hpp"
#include "shell/shell.hpp"

namespace ql::app {

// Runs once on the event-loop thread; always succeeds.
void on_app_setup(App app);

// Every run event of the shell's event loop, on the event-loop thread.
void on_run_event(App app, const shell::RunEvent& event);

// Starts the window-rebuild thread unless one is already running.
void spawn_window_rebuild(App app);

// The threads started by the lifecycle hooks: the window rebuild and the co-op background
// threads, each a std::jthread owned here. stop() (and the destructor) asks each to stop and
// joins it; after stop() nothing new starts.
class LifecycleThreads {
 public:
  // The window rebuild's pause between passes: waits, false when stopped.
  using Pause = std::function<bool(std::chrono::milliseconds, std::stop_token)>;
  static bool default_pause(std::chrono::milliseconds duration, std::stop_token stop) {
    return core::wait_unless_stopped(duration, std::move(stop));
  }

  explicit LifecycleThreads(Pause pause = default_pause) : pause_(std::move(pause)) {}
  LifecycleThreads(const LifecycleThreads&) = delete;
  LifecycleThreads& operator=(const LifecycleThreads&) = delete;
  ~LifecycleThreads() { stop(); }

  // Starts `body` on the window-rebuild thread unless one is running (false then); throws
  // std::system_error when the thread cannot be created.
  bool start_window_rebuild(std::function<void(std::stop_token)> body);
  bool window_rebuild_running() const { return rebuild_running_.load(); }
  // Starts a thread that runs until it returns or is stopped; throws std::system_error when it
  // cannot be created.
  void start_background(std::function<void(std::stop_token)> body);

  bool pause(std::chrono::milliseconds duration, std::stop_token stop) const {
    return pause_(duration, std::move(stop));
  }

  void stop();

 private:
  Pause pause_;
  std::mutex mutex_;
  bool stopped_ = false;
  std::atomic<bool> rebuild_running_{false};
  std::jthread rebuild_;
  std::vector<std::jthread> background_;
};

}  // namespace ql::app
