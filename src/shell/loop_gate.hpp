// Runs work on the event-loop thread for another thread and waits for it. Calls are taken only
// while the loop runs; when the loop ends, every call still waiting is released with a failure
// (its work never runs), and later calls fail at once, so no caller waits on a loop that is gone.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

namespace ql::shell {

class LoopGate {
 public:
  using Post = std::function<void(std::function<void()>)>;

  // `post` hands a task to the loop (it runs there later, or never once the loop has ended).
  explicit LoopGate(Post post) : post_(std::move(post)) {}

  // The loop runs: calls are taken from now on.
  void open();
  // The loop has ended (called on the loop's thread): every waiting call is released.
  void close();

  // Runs `work` on the loop and waits for it; false when the loop was not running or ended
  // before the work ran.
  bool call(const std::function<void()>& work);

  // The same for work with a result: none when it did not run.
  template <class F, class R = std::invoke_result_t<F&>>
  std::optional<R> run(F work) {
    std::optional<R> result;
    if (!call([&] { result.emplace(work()); })) return std::nullopt;
    return result;
  }

 private:
  struct Waiter {
    bool done = false;
    bool abandoned = false;
  };

  Post post_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  std::vector<std::shared_ptr<Waiter>> waiting_;
};

}  // namespace ql::shell
