/*
 * Tests the starting values of `ProcessState`, the two semaphores it hands out, and the types
 * `MarkedLock` and `AsyncSemaphore` by themselves. A semaphore permit belongs to the object that
 * acquiring returns and goes back when that object is reset or destroyed. Tasks waiting for a
 * permit are suspended, while a thread may block for one. `MarkedLock` guards a value and
 * remembers when a holder left through an exception.
 */
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/process_state.hpp"

namespace {

using ql::core::AsyncSemaphore;
using ql::core::ProcessState;

TEST(ProcessState, FixedValuesStartAsDocumented) {
  ProcessState s;
  EXPECT_FALSE(s.launcher_closing.load());
  EXPECT_FALSE(s.main_close_requested.load());
  EXPECT_EQ(s.window_rebuild_attempts.load(), 0u);
  EXPECT_EQ(s.launched_game_pid.load(), 0u);
  EXPECT_FALSE(s.handoff_pending.load());
  EXPECT_EQ(s.ui_locale.get(), "en");
}

TEST(ProcessState, ConcurrentCallersGetOneLaunchLockWithOnePermit) {
  ProcessState s;
  constexpr int kThreads = 16;
  std::vector<std::shared_ptr<AsyncSemaphore>> seen(kThreads);
  // Lets the threads go only once all 16 have arrived, so that their first calls to `launch_lock`
  // overlap as much as possible.
  std::latch start(kThreads);
  std::vector<std::jthread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      // Each thread writes its own element of a vector that was sized beforehand, so the writes
      // need no lock.
      seen[i] = s.launch_lock();
    });
  }
  // Destroying the jthreads joins them, which must happen before `seen` is read.
  threads.clear();
  for (const auto& sem : seen) EXPECT_EQ(sem.get(), seen.front().get());
  auto first = seen.front()->try_acquire();
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(s.launch_lock()->try_acquire().has_value());
  // The other semaphore is separate: holding one never blocks the other.
  auto runtime = s.runtime_install_lock()->try_acquire();
  EXPECT_TRUE(runtime.has_value());
  EXPECT_NE(s.launch_lock().get(), s.runtime_install_lock().get());
  first.reset();
  EXPECT_TRUE(s.launch_lock()->try_acquire().has_value());
}

TEST(MarkedLock, AHolderThatFailsMarksTheLockForLaterHolders) {
  ql::core::MarkedLock<int> lock(1);
  {
    // The guard ends with this block in the normal way, which must leave the lock unmarked.
    auto g = lock.lock();
    *g = 2;
  }
  EXPECT_FALSE(lock.marked());
  try {
    auto g = lock.lock();
    *g = 3;
    // Unwinding destroys the guard while the exception is in flight; that is what marks the lock.
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(lock.marked());
  // A marked lock can still be taken, and it keeps the 3 written before the failure; the guard
  // tells the new holder about the mark.
  auto g = lock.lock();
  EXPECT_TRUE(g.marked());
  EXPECT_EQ(*g, 3);
}

TEST(MarkedLock, ALockTakenWhileUnwindingIsNotMarkedByThatUnwinding) {
  ql::core::MarkedLock<int> lock;
  struct TakesLockInDestructor {
    ql::core::MarkedLock<int>* lock;
    // The guard is made and dropped while an exception is already in flight. A check for any
    // active exception would wrongly mark the lock; only one that began during the hold counts.
    ~TakesLockInDestructor() { *lock->lock() = 7; }
  };
  try {
    TakesLockInDestructor t{&lock};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(lock.marked());
}

TEST(AsyncSemaphore, WaitingTasksAreSuspendedAndServedInArrivalOrder) {
  asio::io_context io;  // one thread: a blocked thread would deadlock this test
  auto sem = AsyncSemaphore::create(1);
  std::vector<int> order;
  auto held = sem->try_acquire();
  ASSERT_TRUE(held.has_value());
  for (int i = 0; i < 3; ++i) {
    asio::co_spawn(
        io,
        [&, i]() -> asio::awaitable<void> {
          auto permit = co_await sem->acquire();
          order.push_back(i);
        },
        asio::detached);
  }
  // Runs each task up to its `acquire`, where it suspends because the permit is held, and returns
  // when nothing more is ready.
  io.poll();
  EXPECT_TRUE(order.empty());
  held.reset();  // the permit passes to the first waiter, then on as each ends
  io.poll();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(sem->available(), 1u);
}

TEST(AsyncSemaphore, ABlockedThreadGetsThePermitWhenATaskReleasesIt) {
  auto sem = AsyncSemaphore::create(1);
  auto held = sem->try_acquire();
  std::atomic<bool> got{false};
  std::jthread waiter([&] {
    auto permit = sem->acquire_blocking();
    got = true;
  });
  // Once queued the thread is blocked: only the release can hand it the permit.
  while (sem->waiting() == 0 && !got.load()) std::this_thread::yield();
  // The permit is still held here, so a waiter that got through would mean two holders of one
  // permit.
  EXPECT_FALSE(got.load());
  held.reset();
  waiter.join();
  EXPECT_TRUE(got.load());
  EXPECT_EQ(sem->waiting(), 0u);
  EXPECT_EQ(sem->available(), 1u);
}

}  // namespace
