// Placeholder bodies until the setup hook and exit handling are built.
#include "app/lifecycle.hpp"

namespace ql::app {

void on_app_setup(App) {}
void on_run_event(App, const shell::RunEvent&) {}
void spawn_window_rebuild(App) {}

}  // namespace ql::app
