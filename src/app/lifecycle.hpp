// The hooks the shell calls over the launcher's life: the setup hook once the event loop is
// ready and window "main" exists, the run-event handler for window events and exit requests,
// and the window rebuild (also started by a second start that finds no window "main"); and
// LifecycleThreads, the owner of the window-rebuild thread.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

#include "app/app.hpp"
#include "core/stop_wait.hpp"
#include "shell/shell.hpp"

namespace ql::app {

// Runs once on the event-loop thread; always succeeds.
void on_app_setup(App app);

// Every run event of the shell's event loop, on the event-loop thread.
void on_run_event(App app, const shell::RunEvent& event);

// Starts the window-rebuild thread unless one is already running.
void spawn_window_rebuild(App app);

// The window-rebuild thread, a std::jthread owned here (the co-op background threads are the
// co-op owner's). stop() (and the destructor) asks it to stop and joins it; after stop() it
// starts no more.
class LifecycleThreads {
 public:
  // `wait` is the rebuild's pause between passes.
  explicit LifecycleThreads(const core::StopWait& wait = core::system_stop_wait()) : wait_(wait) {}
  LifecycleThreads(const LifecycleThreads&) = delete;
  LifecycleThreads& operator=(const LifecycleThreads&) = delete;
  ~LifecycleThreads() { stop(); }

  // Starts `body` on the window-rebuild thread unless one is running (false then); throws
  // std::system_error when the thread cannot be created.
  bool start_window_rebuild(std::function<void(std::stop_token)> body);
  bool window_rebuild_running() const { return rebuild_running_.load(); }

  // Waits `duration` unless `stop` is requested first; false when stopped.
  bool pause(std::chrono::milliseconds duration, std::stop_token stop) const {
    return wait_.wait_for(duration, std::move(stop));
  }

  void stop();

 private:
  const core::StopWait& wait_;
  std::mutex mutex_;
  bool stopped_ = false;
  std::atomic<bool> rebuild_running_{false};
  std::jthread rebuild_;
};

}  // namespace ql::app
