// The one wait of the launcher's long-lived threads between their rounds: it lasts a period of a
// clock's monotonic time and ends at once when the thread's stop is requested. Production waits
// in real time; a test hands in its own to decide when a period has passed.
#pragma once

#include <chrono>
#include <stop_token>

#include "platform/clock.hpp"

namespace ql::core {

class StopWait {
 public:
  virtual ~StopWait() = default;
  // Waits `period` unless `stop` is requested first (or already was); false when stopped.
  virtual bool wait_for(std::chrono::steady_clock::duration period, std::stop_token stop) const = 0;
};

// Waits until `clock`'s monotonic time has moved `period` past the start of the wait, sleeping
// in real time and looking at the clock again each time a sleep ends.
class ClockStopWait final : public StopWait {
 public:
  explicit ClockStopWait(const platform::Clock& clock) : clock_(clock) {}
  bool wait_for(std::chrono::steady_clock::duration period, std::stop_token stop) const override;

 private:
  const platform::Clock& clock_;
};

// The wait over the system clock.
const StopWait& system_stop_wait();

}  // namespace ql::core
