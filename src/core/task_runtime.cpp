#include "core/task_runtime.hpp"

namespace ql::core {

TaskRuntime::TaskRuntime(Sizes sizes) {
  tasks_.emplace(sizes.task_workers);
  blocking_.emplace(sizes.blocking_threads);
}

TaskRuntime::~TaskRuntime() {
  shutdown();
}

void TaskRuntime::shutdown() {
  if (!tasks_) return;
  blocking_->stop();
  tasks_->stop();
  blocking_->join();
  tasks_->join();
  // A queued blocking job holds the task that awaits it; dropping the job hands the task's
  // destruction to the task pool, whose own destruction then ends every suspended task.
  blocking_.reset();
  tasks_.reset();
}

}  // namespace ql::core
