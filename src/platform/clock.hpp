// Wall-clock and monotonic time behind one interface, so tests can control both.
#pragma once

#include <chrono>
#include <memory>

namespace ql::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
  virtual std::chrono::steady_clock::time_point steady_now() const = 0;
};

const Clock& system_clock();

}  // namespace ql::platform
