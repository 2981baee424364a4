// The owner of the runtime files' background work: the prefetch the setup hook starts as a task
// on the task runtime (it starts no thread of its own).
#pragma once

#include "runtime/runtime_prefetch.hpp"

namespace ql::runtime {

class RuntimeOwner {
 public:
  explicit RuntimeOwner(PrefetchEnv prefetch) : prefetch_(std::move(prefetch)) {}
  RuntimeOwner(const RuntimeOwner&) = delete;
  RuntimeOwner& operator=(const RuntimeOwner&) = delete;

  Prefetch& prefetch() { return prefetch_; }

  // The prefetch ends with the task runtime.
  void stop() {}

 private:
  RuntimePrefetch prefetch_;
};

}  // namespace ql::runtime
