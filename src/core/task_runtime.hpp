// The asynchronous runtime of the command tasks: a small pool of task workers that run
// coroutines, and a separate, larger blocking-task pool for file, process and network work.
// A task awaits its blocking job, so no task worker ever blocks on it.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace ql::core {

class TaskRuntime {
 public:
  struct Sizes {
    std::size_t task_workers = 2;
    std::size_t blocking_threads = 16;
  };
  TaskRuntime() : TaskRuntime(Sizes{}) {}
  explicit TaskRuntime(Sizes sizes);
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // Starts a detached task; nobody awaits it. After shutdown() the task is dropped unstarted.
  void spawn(asio::awaitable<void> task) {
    if (!tasks_) return;
    running_.fetch_add(1);
    // Like asio::detached, the end (or a thrown exception) is only counted.
    asio::co_spawn(*tasks_, std::move(task),
                   [this](const std::exception_ptr&) { running_.fetch_sub(1); });
  }

  // The spawned tasks that have not ended yet (a task dropped by shutdown() stays counted).
  std::size_t running_tasks() const { return running_.load(); }

  // Runs `job` on the blocking-task pool and resumes the awaiting task on its own executor.
  // The result is empty when the job ended without one (it threw).
  //
  // Name the job before awaiting it: g++ 12 destroys temporaries that have destructors inside a
  // co_await expression twice, so write
  //   auto job = [...] { ... };
  //   auto result = co_await runtime.blocking(std::move(job));
  template <class F>
  auto blocking(F&& job) -> asio::awaitable<std::optional<std::invoke_result_t<F&>>>;

  // Stops both pools, joins their threads and destroys what is still queued or suspended, so
  // that every task has ended (and answered) when this returns: after it, nothing a task holds
  // is touched again. Later calls do nothing.
  void shutdown();

 private:
  std::optional<asio::thread_pool> tasks_;
  std::optional<asio::thread_pool> blocking_;
  std::atomic<std::size_t> running_{0};
};

template <class F>
auto TaskRuntime::blocking(F&& job) -> asio::awaitable<std::optional<std::invoke_result_t<F&>>> {
  using Job = std::decay_t<F>;
  using R = std::invoke_result_t<F&>;
  static_assert(!std::is_void_v<R>, "a blocking job answers a value (use std::monostate)");
  using Result = std::optional<R>;
  return asio::async_initiate<const asio::use_awaitable_t<>, void(Result)>(
      [this](auto handler, Job work) {
        asio::post(*blocking_, [work = std::move(work), handler = std::move(handler)]() mutable {
          Result result;
          try {
            result.emplace(work());
          } catch (...) {
            // A job that dies answers no result; the task reports it.
          }
          auto executor = asio::get_associated_executor(handler);
          asio::post(executor,
                     [handler = std::move(handler), result = std::move(result)]() mutable {
                       std::move(handler)(std::move(result));
                     });
        });
      },
      asio::use_awaitable, Job(std::forward<F>(job)));
}

}  // namespace ql::core
