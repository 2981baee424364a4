#include "core/task_runtime.hpp"

namespace ql::core {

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

}  // namespace ql::core
