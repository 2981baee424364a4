// The exit clean-up and the window rebuild (on_run_event and spawn_window_rebuild are in
// lifecycle.hpp). Lines go to launcher-exit.log and, while a launch session is current, to its
// launcher.log.
#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string_view>

#include "app/app.hpp"

namespace ql::app {

inline constexpr std::chrono::milliseconds kSessionDrain{7000};
inline constexpr std::chrono::milliseconds kSessionDrainAfterKill{3000};
inline constexpr std::chrono::milliseconds kWindowRebuildPause{2000};
inline constexpr std::uint32_t kWindowRebuildLimit = 5;
inline constexpr std::uint32_t kJobTerminationExitCode = 58114;  // 0xE302

// Shuts the launcher down stage by stage, once per process; later calls write one
// "duplicate" stage line and do nothing else.
void run_exit_cleanup(App app);

// "shutdown stage=<stage> <detail>" to the exit log and the current session's launcher.log.
void log_shutdown_stage(App app, std::string_view stage, std::string_view detail);
// `message` to the exit log and the current session's launcher.log.
void log_exit_event(App app, std::string_view message);

// The window-rebuild thread's body: rebuilds window "main" at once and every 2 s after a
// failure, at most five attempts per process; past those it exits the launcher with code 0 once
// neither the game nor a hosted session runs. Ends early when `stop` is requested, also during
// a pause.
void watch_launcher_window(App app, std::stop_token stop);

}  // namespace ql::app
