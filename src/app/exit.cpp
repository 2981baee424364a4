/*
 * Tears the launcher down in a fixed order and, on the rebuild thread, brings back a main window
 * that went away. The two paths meet in the core's process state: the clean-up sets
 * launcher_closing, and the rebuild loop reads it at the start of each pass and gives up. Stage
 * results are logged but never change the sequence, so an expired drain or a failed kill still
 * lets the later stages run.
 */
#include "app/exit.hpp"

#include <string>

#include <fmt/format.h>

#include "app/hooks.hpp"
#include "app/lifecycle.hpp"
#include "config/version.hpp"
#include "logs/launcher_log.hpp"
#include "platform/process.hpp"

namespace ql::app {
namespace {

using Steady = std::chrono::steady_clock;

// Whole milliseconds, cut towards zero: 1999 microseconds give 1. The unsigned cast relies on
// `since` being an earlier reading of the same steady clock.
std::uint64_t elapsed_ms(const App& app, Steady::time_point since) {
  const auto elapsed = app.context.clock.steady_now() - since;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

const char* text_of(bool value) {
  return value ? "true" : "false";
}

}  // namespace

void log_exit_event(App app, std::string_view message) {
  logs::append_exit_log(message);
  logs::append_current_session_log(app.context.launch.session_logs(), message);
}

void log_shutdown_stage(App app, std::string_view stage, std::string_view detail) {
  log_exit_event(app, fmt::format("shutdown stage={} {}", stage, detail));
}

void run_exit_cleanup(App app) {
  // The exchange lets exactly one caller through, even when an exit request and the loop's end
  // both arrive here. Setting the flag first also turns later exit requests away from the refusal
  // path in on_exit_requested.
  if (app.context.core.state().launcher_closing.exchange(true)) {
    log_shutdown_stage(app, "duplicate",
                       "cleanup already ran for this process; ignoring the repeated exit event");
    return;
  }
  const Hooks& hooks = app.hooks;
  const auto began = app.context.clock.steady_now();

  log_shutdown_stage(
      app, "exit",
      fmt::format("launcher version={} pid={}", config::kVersion, platform::current_process_id()));

  auto stage_start = app.context.clock.steady_now();
  log_shutdown_stage(app, "control_loop_stop", "begin");
  // This extra line goes to the session log alone, unlike the stage lines, and only when the
  // request returns true.
  if (app.context.coop.request_p2p_control_stop()) {
    logs::append_current_session_log(app.context.launch.session_logs(),
                                     "p2p control loop stop requested (launcher exit)");
  }
  log_shutdown_stage(app, "control_loop_stop",
                     fmt::format("done elapsedMs={}", elapsed_ms(app, stage_start)));

  stage_start = app.context.clock.steady_now();
  log_shutdown_stage(app, "stop_sessions", "begin");
  const std::uint32_t requested = hooks.host_sessions->stop_all_player_host_sessions();
  log_shutdown_stage(app, "stop_sessions",
                     fmt::format("done elapsedMs={}", elapsed_ms(app, stage_start)));
  log_shutdown_stage(app, "stop_sessions", fmt::format("requested={}", requested));

  // Hosted sessions get up to 7000 ms to end by themselves before the job's processes are
  // terminated below.
  const bool drained = hooks.host_sessions->wait_player_host_sessions_gone(kSessionDrain);
  log_shutdown_stage(app, "drain_sessions", fmt::format("drained={}", text_of(drained)));

  stage_start = app.context.clock.steady_now();
  log_shutdown_stage(app, "terminate_job", "begin");
  if (auto terminated = hooks.jobs->terminate_job_processes(kJobTerminationExitCode); !terminated) {
    log_shutdown_stage(app, "terminate_job", "error=" + terminated.error());
  }
  log_shutdown_stage(app, "terminate_job",
                     fmt::format("done elapsedMs={}", elapsed_ms(app, stage_start)));

  // A second, shorter wait of 3000 ms, so that terminated sessions can disappear before the
  // transport module is shut down.
  const bool drained_after_kill =
      hooks.host_sessions->wait_player_host_sessions_gone(kSessionDrainAfterKill);
  log_shutdown_stage(app, "drain_after_kill",
                     fmt::format("drained={}", text_of(drained_after_kill)));

  stage_start = app.context.clock.steady_now();
  log_shutdown_stage(app, "transport_shutdown", "begin");
  hooks.host_sessions->shutdown_transport_module();
  log_shutdown_stage(app, "transport_shutdown",
                     fmt::format("done elapsedMs={}", elapsed_ms(app, stage_start)));

  log_shutdown_stage(app, "complete", fmt::format("elapsedMs={}", elapsed_ms(app, began)));
}

void watch_launcher_window(App app, std::stop_token stop) {
  for (;;) {
    if (stop.stop_requested() || app.context.core.state().launcher_closing.load()) return;
    if (app.shell->has_window("main")) return;
    // fetch_add returns the old value, so the first attempt is 1; attempts 1 to 5 create a window
    // and 6 onwards only check for exit. The count survives a successful rebuild: after two
    // earlier attempts, a new thread has three left.
    const std::uint32_t n = app.context.core.state().window_rebuild_attempts.fetch_add(1) + 1;
    if (n > kWindowRebuildLimit) {
      // While a game or hosted session still runs, the loop keeps pausing and looking again
      // instead of exiting.
      if (app.context.core.state().launched_game_pid.load() == 0 &&
          !app.hooks.host_sessions->find_running_host_session()) {
        log_exit_event(app,
                       "launcher window not rebuilt and the game has ended; exiting the launcher");
        app.shell->request_exit(0);
        return;
      }
    } else if (auto created = app.shell->create_window("main")) {
      log_exit_event(app, fmt::format("launcher window rebuilt (rebuild={})", n));
      return;
    } else {
      log_exit_event(
          app, fmt::format("launcher window rebuild failed (rebuild={}): {}", n, created.error()));
    }
    if (!app.threads.pause(kWindowRebuildPause, stop)) return;
  }
}

}  // namespace ql::app
