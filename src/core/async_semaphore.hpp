// A counting semaphore whose waiters are suspended tasks rather than blocked threads. A thread
// outside the task runtime may also wait (acquire_blocking). The permit returns to the
// semaphore when its Permit object ends; the semaphore is shared, so a holder may keep its own
// reference while it holds the permit.
#pragma once

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace ql::core {

class AsyncSemaphore : public std::enable_shared_from_this<AsyncSemaphore> {
 public:
  class Permit {
   public:
    Permit() = default;
    Permit(Permit&& other) noexcept = default;
    Permit& operator=(Permit&& other) noexcept {
      if (this != &other) {
        release();
        owner_ = std::move(other.owner_);
      }
      return *this;
    }
    ~Permit() { release(); }
    bool held() const { return owner_ != nullptr; }

   private:
    friend class AsyncSemaphore;
    explicit Permit(std::shared_ptr<AsyncSemaphore> owner) : owner_(std::move(owner)) {}
    void release() {
      if (owner_) std::exchange(owner_, nullptr)->release_one();
    }
    std::shared_ptr<AsyncSemaphore> owner_;
  };

  static std::shared_ptr<AsyncSemaphore> create(std::size_t permits) {
    return std::shared_ptr<AsyncSemaphore>(new AsyncSemaphore(permits));
  }

  // Takes a permit without waiting, or none when all are held.
  std::optional<Permit> try_acquire();

  // Suspends the calling task until a permit is free; waiters are served in arrival order.
  asio::awaitable<Permit> acquire();

  // Blocks the calling thread until a permit is free (for code outside the task runtime).
  Permit acquire_blocking();

  std::size_t available() const;
  // The tasks and threads queued for a permit.
  std::size_t waiting() const;

 private:
  explicit AsyncSemaphore(std::size_t permits) : available_(permits) {}
  void release_one();
  asio::awaitable<void> wait_turn();
  // A waiter is woken by calling its wake function, which resumes it where it waits.
  using Wake = std::move_only_function<void()>;
  // Either takes a permit at once and wakes the waiter, or queues it.
  void enqueue(Wake wake);

  mutable std::mutex mutex_;
  std::size_t available_;     // guarded by mutex_
  std::deque<Wake> waiters_;  // guarded by mutex_
};

}  // namespace ql::core
