// The setup hook's steps: the once-per-user legacy clean-up, deep links, the runtime prefetch,
// the co-op background threads and the game-file warm-up (on_app_setup, lifecycle.hpp).
#pragma once

#include <string_view>

#include "app/app.hpp"

namespace ql::app {

// Starts the two co-op background threads once per process, never after the exit clean-up has
// begun (p2p_control_stop) and never when the start gate's lock was marked by a failed holder.
// A thread that cannot be created ends the process with "failed to spawn thread".
void start_p2p_background_threads(App app);

// Writes `message` to standard error and ends the process with exit code 101.
[[noreturn]] void fatal_error(std::string_view message);

}  // namespace ql::app
