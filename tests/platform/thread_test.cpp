/*
 * Checks that run_on_new_thread runs its body on another thread and waits for it, and that the
 * process id is stable and nonzero.
 */
#include "platform/thread.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "platform/process.hpp"

namespace {

TEST(RunOnNewThread, RunsTheBodyElsewhereAndWaitsForIt) {
  const auto caller = std::this_thread::get_id();
  // The body writes these by reference without a lock, so the reads below rely on that wait.
  std::thread::id ran_on;
  bool finished = false;
  const auto ran = ql::platform::run_on_new_thread("test-thread", 1u << 20, [&] {
    ran_on = std::this_thread::get_id();
    finished = true;
  });
  ASSERT_TRUE(ran) << ran.error().message();
  EXPECT_TRUE(finished) << "the call returns only after the body";
  EXPECT_NE(ran_on, caller);
}

TEST(CurrentProcessId, IsStableAndNotZero) {
  EXPECT_NE(ql::platform::current_process_id(), 0u);
  EXPECT_EQ(ql::platform::current_process_id(), ql::platform::current_process_id());
}

}  // namespace
