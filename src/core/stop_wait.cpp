/*
 * Waits against a deadline on a given clock, sleeping in rounds until that clock, not the sleep,
 * says the period is over.
 */
#include "core/stop_wait.hpp"

#include "core/wait_unless_stopped.hpp"

namespace ql::core {

bool ClockStopWait::wait_for(std::chrono::steady_clock::duration period,
                             std::stop_token stop) const {
  const auto end = clock_.steady_now() + period;
  for (;;) {
    // Tested before the time, so a stop wins even over a zero or elapsed period.
    if (stop.stop_requested()) return false;
    const auto left = end - clock_.steady_now();
    if (left <= std::chrono::steady_clock::duration::zero()) return true;
    if (!wait_unless_stopped(left, stop)) return false;
  }
}

const StopWait& system_stop_wait() {
  static const ClockStopWait wait(platform::system_clock());
  return wait;
}

}  // namespace ql::core
