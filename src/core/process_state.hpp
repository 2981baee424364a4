// The launcher's own process-wide values: flags and counters that the event loop, command tasks,
// the blocking-task pool, worker threads and the exit clean-up share for the life of the
// process. The composition root creates one and hands it down; nothing reaches it through a
// global. Each subsystem keeps its own state in a type of its own (install::InstallState,
// backend::BackendClients, logs::SessionLogState, auth::DeepLinkInbox), held by that
// subsystem's owner; co-op's p2p_control_stop and the start gate of its background threads are
// the co-op owner's.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/async_semaphore.hpp"
#include "core/marked_lock.hpp"
#include "core/ui_locale.hpp"

namespace ql::core {

class ProcessState {
 public:
  ProcessState() = default;
  ProcessState(const ProcessState&) = delete;
  ProcessState& operator=(const ProcessState&) = delete;

  // Set once by the exit clean-up (exchange with true); the first exchanger runs it.
  std::atomic<bool> launcher_closing{false};
  // Set when window "main" receives a close request; read-and-cleared by a refused exit.
  std::atomic<bool> main_close_requested{false};
  // Rebuild attempts of window "main" over the whole process; never reset.
  std::atomic<std::uint32_t> window_rebuild_attempts{0};
  // Process id of the game this launcher started; 0 while none runs (written by the launch).
  std::atomic<std::uint32_t> launched_game_pid{0};
  // Set while the launcher hands over to its own update (written by the accounts).
  std::atomic<bool> handoff_pending{false};
  // The web UI's locale, "en" until the web UI sends one.
  UiLocale ui_locale;

  // Two separate one-permit semaphores shared by the whole process: the launch's and the
  // runtime files' installation. Holders keep their own reference while they hold the permit.
  std::shared_ptr<AsyncSemaphore> launch_lock() const { return launch_lock_; }
  std::shared_ptr<AsyncSemaphore> runtime_install_lock() const { return runtime_install_lock_; }

 private:
  std::shared_ptr<AsyncSemaphore> launch_lock_ = AsyncSemaphore::create(1);
  std::shared_ptr<AsyncSemaphore> runtime_install_lock_ = AsyncSemaphore::create(1);
};

}  // namespace ql::core
