/*
 * Holds a task pool and a blocking pool and tells both to stop before joining either, so they wind
 * down together.
 */
#include "app/task_runtime.hpp"

namespace ql::app {

TaskRuntime::TaskRuntime(Sizes sizes)
    : tasks_(sizes.task_workers), blocking_(sizes.blocking_threads) {}

TaskRuntime::~TaskRuntime() {
  shutdown();
}

void TaskRuntime::shutdown() {
  blocking_.stop();
  tasks_.stop();
  blocking_.join();
  tasks_.join();
}

}  // namespace ql::app
