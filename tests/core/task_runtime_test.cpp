#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "core/task_runtime.hpp"

namespace {

using ql::core::TaskRuntime;

TEST(TaskRuntime, BlockingWorkRunsOffTheTaskThreadAndResumesTheTask) {
  TaskRuntime runtime({.task_workers = 1, .blocking_threads = 2});
  std::promise<std::pair<std::thread::id, std::thread::id>> threads;
  std::promise<std::optional<int>> result;
  // Coroutine lambdas take what they use as parameters: a closure's captures do not live in
  // the coroutine frame.
  runtime.spawn([](TaskRuntime& rt, auto& thread_ids, auto& answer) -> asio::awaitable<void> {
    const auto task_thread = std::this_thread::get_id();
    auto job_thread = std::make_shared<std::thread::id>();
    auto job = [job_thread] {
      *job_thread = std::this_thread::get_id();
      return 42;
    };
    auto r = co_await rt.blocking(std::move(job));
    thread_ids.set_value({task_thread, *job_thread});
    answer.set_value(r);
  }(runtime, threads, result));
  EXPECT_EQ(result.get_future().get(), 42);
  const auto [task_thread, job_thread] = threads.get_future().get();
  EXPECT_NE(task_thread, job_thread);
}

TEST(TaskRuntime, AJobThatDiesAnswersNoResult) {
  TaskRuntime runtime;
  std::promise<bool> had_result;
  runtime.spawn([](TaskRuntime& rt, std::promise<bool>& answer) -> asio::awaitable<void> {
    auto r = co_await rt.blocking([]() -> int { throw std::runtime_error("died"); });
    answer.set_value(r.has_value());
  }(runtime, had_result));
  EXPECT_FALSE(had_result.get_future().get());
}

TEST(TaskRuntime, ASlowBlockingJobDoesNotHoldUpOtherTasks) {
  TaskRuntime runtime({.task_workers = 1, .blocking_threads = 2});
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> quick_done;
  runtime.spawn([](TaskRuntime& rt, std::shared_future<void> gate) -> asio::awaitable<void> {
    auto job = [gate] {
      gate.wait();
      return 0;
    };
    co_await rt.blocking(std::move(job));
  }(runtime, released));
  runtime.spawn([](std::promise<void>& done) -> asio::awaitable<void> {
    done.set_value();
    co_return;
  }(quick_done));
  // The only task worker is free while the first task waits for its job.
  EXPECT_EQ(quick_done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  release.set_value();
}

// A task still suspended when the runtime shuts down has ended (its locals destroyed, its reply
// given) when shutdown() returns, not later when the runtime object goes: whoever the task
// answers may be gone by then.
TEST(TaskRuntime, ShutdownEndsTheTasksStillSuspended) {
  struct EndMark {
    std::atomic<bool>* ended;
    ~EndMark() { ended->store(true); }
  };
  TaskRuntime runtime;
  std::atomic<bool> ended{false};
  std::promise<void> suspended;
  runtime.spawn(
      [](std::atomic<bool>* ended, std::promise<void>* suspended) -> asio::awaitable<void> {
        EndMark mark{ended};
        asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
        suspended->set_value();
        auto wait = timer.async_wait(asio::use_awaitable);
        co_await std::move(wait);
      }(&ended, &suspended));
  suspended.get_future().wait();
  runtime.shutdown();
  EXPECT_TRUE(ended.load());
  runtime.spawn([]() -> asio::awaitable<void> { co_return; }());  // dropped, never run
}

}  // namespace
