#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "shell/loop_gate.hpp"

namespace {

// A small event loop on its own thread: tasks run in order until it is told to end, and tasks
// still queued then never run (as with the GTK loop).
class FakeLoop {
 public:
  FakeLoop() {
    thread_ = std::thread([this] {
      gate.open();
      for (;;) {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return ending_ || (!tasks_.empty() && !held_); });
        if (ending_) break;
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        task();
      }
      gate.close();
    });
  }
  ~FakeLoop() { end(); }

  void hold(bool held) {
    std::lock_guard lock(mutex_);
    held_ = held;
    cv_.notify_all();
  }
  std::size_t queued() {
    std::lock_guard lock(mutex_);
    return tasks_.size();
  }
  void end() {
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
      cv_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
  }
  std::thread::id id() const { return thread_.get_id(); }

  ql::shell::LoopGate gate{[this](std::function<void()> task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    cv_.notify_all();
  }};

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool held_ = false;
  bool ending_ = false;
  std::thread thread_;
};

TEST(LoopGate, RunsWorkOnTheLoopAndHandsTheResultBack) {
  FakeLoop loop;
  // Wait until the loop took calls (it opens the gate on its own thread).
  std::optional<std::thread::id> ran_on;
  while (!(ran_on = loop.gate.run([] { return std::this_thread::get_id(); })))
    std::this_thread::yield();
  EXPECT_EQ(*ran_on, loop.id());
  EXPECT_EQ(loop.gate.run([] { return 42; }), 42);
}

TEST(LoopGate, TheLoopsEndReleasesEveryWaiterAndLaterCallsFailAtOnce) {
  FakeLoop loop;
  while (!loop.gate.run([] { return true; })) std::this_thread::yield();
  loop.hold(true);  // the loop is busy: posted work waits
  bool ran = false;
  std::vector<std::future<std::optional<int>>> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.push_back(std::async(std::launch::async, [&loop, &ran] {
      return loop.gate.run([&ran] {
        ran = true;
        return 1;
      });
    }));
  while (loop.queued() < 3) std::this_thread::yield();
  loop.end();  // the loop ends before it ran the posted work
  for (auto& waiter : waiters) {
    // A generous guard against a hang; the result is what counts.
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(waiter.get(), std::nullopt);
  }
  EXPECT_FALSE(ran);
  EXPECT_EQ(loop.gate.run([] { return 1; }), std::nullopt);
}

TEST(LoopGate, CallsBeforeTheLoopRunsFail) {
  ql::shell::LoopGate gate([](std::function<void()>) { FAIL() << "nothing may be posted"; });
  EXPECT_FALSE(gate.call([] {}));
}

}  // namespace
