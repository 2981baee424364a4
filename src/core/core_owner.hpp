// The owner of what the launcher shares below every subsystem: its process-wide values and the
// task runtime with its task workers and blocking-task pool. stop() ends every task and joins
// the pools' threads.
#pragma once

#include "core/process_state.hpp"
#include "core/task_runtime.hpp"

namespace ql::core {

class CoreOwner {
 public:
  CoreOwner() = default;
  CoreOwner(const CoreOwner&) = delete;
  CoreOwner& operator=(const CoreOwner&) = delete;

  ProcessState& state() { return state_; }
  TaskRuntime& tasks() { return tasks_; }

  void stop() { tasks_.shutdown(); }

 private:
  ProcessState state_;
  TaskRuntime tasks_;
};

}  // namespace ql::core
