// Process-wide state: every value that lives as long as the launcher process and is shared
// between the event loop, command tasks, the blocking-task pool, worker threads and the exit
// clean-up. This is the one inventory; nothing else in the launcher keeps process-wide values.
//
// Two kinds of value:
//  - present from process start with a fixed initial value (plain atomics and ui_locale);
//  - created on first use, exactly once, reached through a named accessor. Values owned by
//    other subsystems are LazySlot members here, typed by the one accessor in their owner.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "core/async_semaphore.hpp"
#include "core/lazy_slot.hpp"
#include "core/marked_lock.hpp"
#include "core/ui_locale.hpp"

namespace ql::core {

class ProcessState {
 public:
  ProcessState() = default;
  ProcessState(const ProcessState&) = delete;
  ProcessState& operator=(const ProcessState&) = delete;

  // ---- Present from process start -------------------------------------------------------
  // Set once by the exit clean-up (exchange with true); the first exchanger runs it.
  std::atomic<bool> launcher_closing{false};
  // Set when window "main" receives a close request; read-and-cleared by a refused exit.
  std::atomic<bool> main_close_requested{false};
  // Exchanged with true by whoever starts the window-rebuild thread; cleared when it ends.
  std::atomic<bool> window_rebuild_running{false};
  // Rebuild attempts over the whole process; never reset.
  std::atomic<std::uint32_t> window_rebuild_attempts{0};
  // Set by the exit clean-up; the co-op background threads end when they see it.
  std::atomic<bool> p2p_control_stop{false};
  // Advanced once per launch-session id.
  std::atomic<std::uint32_t> launch_session_counter{0};
  // Process id of the game this launcher started; 0 while none runs (owned by the launch).
  std::atomic<std::uint32_t> launched_game_pid{0};
  // Set while the launcher hands over to its own update (owned by the accounts).
  std::atomic<bool> handoff_pending{false};
  // The web UI's locale, "en" until the web UI sends one.
  UiLocale ui_locale;

  // ---- Created on first use (subsystem 1) -----------------------------------------------
  // The current launch-session folder, or none. A marked lock reads as none and is not
  // written, so launcher.log lines stop rather than fail.
  MarkedLock<std::optional<std::filesystem::path>>& session_log_folder() {
    return session_log_folder_.get<MarkedLock<std::optional<std::filesystem::path>>>();
  }
  // The start gate of the co-op background threads; true once they were started.
  MarkedLock<bool>& p2p_threads_started() { return p2p_threads_started_.get<MarkedLock<bool>>(); }

  // Two separate one-permit semaphores shared by the whole process.
  std::shared_ptr<AsyncSemaphore> launch_lock() { return semaphore(launch_lock_); }
  std::shared_ptr<AsyncSemaphore> runtime_install_lock() {
    return semaphore(runtime_install_lock_);
  }

  // ---- Created on first use for other subsystems (typed by their owners' accessors) -----
  LazySlot realm_presence_stop;    // lock over an empty slot (servers)
  LazySlot game_check_state;       // lock over an empty slot (install)
  LazySlot game_check_paths;       // lock over an empty map (install)
  LazySlot file_hash_cache;        // lock over an empty map (install)
  LazySlot game_check_serial;      // lock guarding no data (install)
  LazySlot builtin_file_list;      // built once from the built-in game manifest (install)
  LazySlot signed_manifest_cache;  // lock over an empty map (runtime)
  LazySlot transport_module;       // lock over an empty slot (co-op)
  LazySlot client_world_memory;    // lock over an empty slot (co-op)
  LazySlot player_host_registry;   // lock over an empty map (co-op)
  LazySlot presence_snapshot;      // lock over the initial snapshot (co-op)
  LazySlot presence_serial;        // lock guarding no data (co-op)
  LazySlot realm_mine_cache;       // lock over an empty slot (realm hosting)
  LazySlot realm_ops_serial;       // lock guarding no data (realm hosting)
  LazySlot received_deep_links;    // lock over an empty list (accounts: deep links)

  // Backend: the two shared HTTP clients, each a lock over an empty client slot.
  LazySlot official_backend_client;
  LazySlot custom_backend_client;

 private:
  struct SemaphoreSlot {
    std::shared_ptr<AsyncSemaphore> semaphore = AsyncSemaphore::create(1);
  };
  static std::shared_ptr<AsyncSemaphore> semaphore(LazySlot& slot) {
    return slot.get<SemaphoreSlot>().semaphore;
  }

  LazySlot session_log_folder_;
  LazySlot p2p_threads_started_;
  LazySlot launch_lock_;
  LazySlot runtime_install_lock_;
};

// The launcher process's one instance.
ProcessState& process_state();

}  // namespace ql::core
