/*
 * Runs the start-up steps in a fixed sequence, taking the work from the App's hooks and the
 * long-lived state from its context. The co-op threads are handed to the co-op owner, whose stop
 * request and started flag decide whether they start at all.
 */
#include "app/setup.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <system_error>

#include "app/hooks.hpp"
#include "app/lifecycle.hpp"
#include "auth/legacy_cleanup.hpp"
#include "core/fatal_exit.hpp"

namespace ql::app {

void fatal_error(std::string_view message) {
  core::exit_fatally(message);
}

void start_p2p_background_threads(App app) {
  coop::CoopOwner& owner = app.context.coop;
  if (owner.p2p_control_stop_requested()) return;
  // The guard lives to the end of the function, so a second caller waits until both threads are
  // started and then finds the flag true.
  auto started = owner.p2p_threads_started().lock();
  if (started.marked() || *started) return;
  *started = true;
  // Copied out so that the thread bodies capture the pointer and not `app`, a parameter that is
  // gone once this function returns.
  coop::BackgroundThreads* coop = app.hooks.coop_threads;
  try {
    owner.start_background_thread(
        [coop](std::stop_token stop) { coop->client_world_ready_thread(std::move(stop)); });
    owner.start_background_thread(
        [coop](std::stop_token stop) { coop->p2p_control_thread(std::move(stop)); });
  } catch (const std::system_error&) {
    // The flag is already true and the first thread may be running, so returning would leave half
    // a pair that no later call completes.
    fatal_error("failed to spawn thread");
  }
}

void on_app_setup(App app) {
  const Hooks& hooks = app.hooks;
  auth::run_legacy_cleanup(app.context.folders, hooks.user_registry, hooks.credential_vault,
                           std::cerr);
  // The listener first, so a link that arrives during start-up is not lost between the two.
  hooks.deep_links->register_deep_link_listener();
  hooks.deep_links->handle_launch_deep_links();
  app.context.core.tasks().spawn(hooks.runtime_prefetch->runtime_prefetch_task());
  start_p2p_background_threads(app);
  // A bare file name has an empty parent path and names no folder to warm up, so it is skipped
  // like an absent executable.
  if (const auto exe = hooks.selected_game->selected_game_exe();
      exe && !exe->parent_path().empty()) {
    hooks.game_files_warm_up->spawn_game_files_warm_up(exe->parent_path());
  }
}

}  // namespace ql::app
