// The co-op owner: p2p_control_stop, the start gate, and the threads it starts, stopped by their
// tokens and joined.
#include "coop/coop_owner.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "core/stop_wait.hpp"
#include "tests/coop/idle_coop.hpp"

namespace {

using IdleCoop = ql::testing::IdleCoopParts;

// Threads that wait until they are stopped and note their end, by number.
struct CoopOwnerEnds {
  std::mutex mutex;
  std::vector<int> ended;
  auto body(int number) {
    return [this, number](std::stop_token stop) {
      ql::core::system_stop_wait().wait_for(std::chrono::hours(1), std::move(stop));
      std::lock_guard lock(mutex);
      ended.push_back(number);
    };
  }
};

TEST(CoopOwner, StartsWithNothingRequestedAndAnOpenGate) {
  IdleCoop idle;
  ql::coop::CoopOwner owner(idle, idle);
  EXPECT_FALSE(owner.p2p_control_stop_requested());
  auto started = owner.p2p_threads_started().lock();
  EXPECT_FALSE(*started);
  EXPECT_FALSE(started.marked());
}

TEST(CoopOwner, TheControlStopIsRequestedOnceAndEndsEveryBackgroundThread) {
  IdleCoop idle;
  CoopOwnerEnds ends;
  ql::coop::CoopOwner owner(idle, idle);
  owner.start_background_thread(ends.body(1));
  owner.start_background_thread(ends.body(2));
  // A co-op thread of its own (a realm heartbeat) is not a background thread: it runs on.
  std::stop_source own = owner.start_thread(ends.body(10));
  EXPECT_TRUE(owner.request_p2p_control_stop());
  EXPECT_FALSE(owner.request_p2p_control_stop());
  EXPECT_TRUE(owner.p2p_control_stop_requested());
  // A thread asked for after the request never starts.
  owner.start_background_thread(ends.body(3));
  for (int i = 0; i < 2000; ++i) {
    std::unique_lock lock(ends.mutex);
    if (ends.ended.size() >= 2) break;
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  {
    std::lock_guard lock(ends.mutex);
    EXPECT_THAT(ends.ended, ::testing::UnorderedElementsAre(1, 2));
  }
  EXPECT_FALSE(own.stop_requested());
  // Its own stop source ends it.
  own.request_stop();
  owner.stop();
  std::lock_guard lock(ends.mutex);
  EXPECT_THAT(ends.ended, ::testing::UnorderedElementsAre(1, 2, 10));
}

TEST(CoopOwner, StopEndsAndJoinsEveryThreadAndStartsNothingAfterwards) {
  IdleCoop idle;
  CoopOwnerEnds ends;
  ql::coop::CoopOwner owner(idle, idle);
  for (int number = 1; number <= 3; ++number) owner.start_background_thread(ends.body(number));
  owner.stop();  // would wait for an hour if a thread were not stopped
  {
    std::lock_guard lock(ends.mutex);
    EXPECT_THAT(ends.ended, ::testing::UnorderedElementsAre(1, 2, 3));
  }
  owner.start_background_thread(ends.body(4));
  EXPECT_TRUE(owner.start_thread(ends.body(5)).stop_requested());
  owner.stop();
  // The owner's stop is not the control stop: the exit clean-up alone requests that.
  EXPECT_FALSE(owner.p2p_control_stop_requested());
  std::lock_guard lock(ends.mutex);
  EXPECT_EQ(ends.ended.size(), 3u);
}

}  // namespace
