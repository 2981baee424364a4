/*
 * Answers the Clock interface from the standard library's own two clocks.
 */
#include "platform/clock.hpp"

namespace ql::platform {
namespace {

class RealClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::now();
  }
  std::chrono::steady_clock::time_point steady_now() const override {
    return std::chrono::steady_clock::now();
  }
};

}  // namespace

const Clock& system_clock() {
  // Made once on first use, even when threads race; callers share this one stateless object.
  static const RealClock clock;
  return clock;
}

}  // namespace ql::platform
