// The hooks the shell calls over the launcher's life: the setup hook once the event loop is
// ready and window "main" exists, the run-event handler for window events and exit requests,
// and the window rebuild (also started by a second start that finds no window "main").
#pragma once

#include "app/app.hpp"
#include "shell/shell.hpp"

namespace ql::app {

// Runs once on the event-loop thread; always succeeds.
void on_app_setup(App app);

// Every run event of the shell's event loop, on the event-loop thread.
void on_run_event(App app, const shell::RunEvent& event);

// Starts the window-rebuild thread unless one is already running.
void spawn_window_rebuild(App app);

}  // namespace ql::app
