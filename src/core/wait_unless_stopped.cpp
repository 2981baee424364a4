#include "core/wait_unless_stopped.hpp"

#include <condition_variable>
#include <mutex>

namespace ql::core {

bool wait_unless_stopped(std::chrono::steady_clock::duration duration, std::stop_token stop) {
  // Nothing but the stop request ever wakes this variable; it is local so that the wait costs
  // nobody else a notification.
  std::mutex lock;
  std::condition_variable_any stop_wake;
  std::unique_lock held(lock);
  stop_wake.wait_for(held, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace ql::core
