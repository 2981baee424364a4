#include "shell/loop_gate.hpp"

#include <algorithm>

namespace ql::shell {

void LoopGate::open() {
  std::lock_guard lock(mutex_);
  open_ = true;
}

void LoopGate::close() {
  std::lock_guard lock(mutex_);
  open_ = false;
  for (auto& waiter : waiting_) waiter->abandoned = true;
  waiting_.clear();
  changed_.notify_all();
}

bool LoopGate::call(const std::function<void()>& work) {
  auto waiter = std::make_shared<Waiter>();
  {
    std::lock_guard lock(mutex_);
    if (!open_) return false;
    waiting_.push_back(waiter);
  }
  // The task runs on the loop's thread, as close() does: an abandoned waiter's work (which
  // refers to the caller's frame, gone by then) is never touched.
  post_([this, waiter, &work] {
    {
      std::lock_guard lock(mutex_);
      if (waiter->abandoned) return;
    }
    work();
    std::lock_guard lock(mutex_);
    waiter->done = true;
    std::erase(waiting_, waiter);
    changed_.notify_all();
  });
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return waiter->done || waiter->abandoned; });
  return waiter->done;
}

}  // namespace ql::shell
