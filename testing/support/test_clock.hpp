// A clock that moves only when a test moves it: the wall clock and the monotonic clock each
// start at a fixed instant and change only when the test advances or sets it. Any thread may
// read or move it.
#pragma once

#include <atomic>
#include <chrono>

#include "platform/clock.hpp"

namespace ql::testing {

class TestClock final : public platform::Clock {
 public:
  using WallTime = std::chrono::system_clock::time_point;
  using SteadyTime = std::chrono::steady_clock::time_point;

  // 2025-12-14 08:13:20 UTC, and one hour after the monotonic clock's epoch.
  static constexpr WallTime kWallStart{std::chrono::seconds(1'765'700'000)};
  static constexpr SteadyTime kSteadyStart{std::chrono::hours(1)};

  explicit TestClock(WallTime wall = kWallStart, SteadyTime steady = kSteadyStart)
      : wall_(wall), steady_(steady) {}

  WallTime now() const override { return wall_.load(); }
  SteadyTime steady_now() const override { return steady_.load(); }

  // Both clocks move on by `by`.
  void advance(std::chrono::nanoseconds by) {
    advance_wall(by);
    advance_steady(by);
  }
  void advance_wall(std::chrono::nanoseconds by) { move_on(wall_, by); }
  void advance_steady(std::chrono::nanoseconds by) { move_on(steady_, by); }
  void set_wall(WallTime at) { wall_.store(at); }

 private:
  template <class Time>
  static void move_on(std::atomic<Time>& time, std::chrono::nanoseconds by) {
    const auto step = std::chrono::duration_cast<typename Time::duration>(by);
    Time was = time.load();
    while (!time.compare_exchange_weak(was, was + step)) {
    }
  }

  std::atomic<WallTime> wall_;
  std::atomic<SteadyTime> steady_;
};

}  // namespace ql::testing
