#include "core/async_semaphore.hpp"

#include <future>

namespace ql::core {

std::optional<AsyncSemaphore::Permit> AsyncSemaphore::try_acquire() {
  std::lock_guard lock(mutex_);
  if (available_ == 0) return std::nullopt;
  --available_;
  return Permit(shared_from_this());
}

void AsyncSemaphore::enqueue(Wake wake) {
  {
    std::lock_guard lock(mutex_);
    if (available_ == 0) {
      waiters_.push_back(std::move(wake));
      return;
    }
    --available_;
  }
  wake();
}

asio::awaitable<void> AsyncSemaphore::wait_turn() {
  // Not a coroutine: the initiation object lives in this ordinary frame (GCC 12 mishandles
  // temporaries with destructors inside co_await expressions).
  AsyncSemaphore* self = this;
  return asio::async_initiate<const asio::use_awaitable_t<>, void()>(
      [self](auto handler) {
        // The task resumes on its own executor, never inside the releasing thread's call.
        self->enqueue([handler = std::move(handler)]() mutable {
          auto executor = asio::get_associated_executor(handler);
          asio::post(executor, std::move(handler));
        });
      },
      asio::use_awaitable);
}

asio::awaitable<AsyncSemaphore::Permit> AsyncSemaphore::acquire() {
  std::shared_ptr<AsyncSemaphore> self = shared_from_this();  // alive while the task waits
  co_await self->wait_turn();
  Permit permit(std::move(self));
  co_return permit;
}

AsyncSemaphore::Permit AsyncSemaphore::acquire_blocking() {
  if (auto permit = try_acquire()) return std::move(*permit);
  std::promise<void> granted;
  auto ready = granted.get_future();
  {
    std::unique_lock lock(mutex_);
    if (available_ > 0) {
      --available_;
      return Permit(shared_from_this());
    }
    waiters_.push_back([granted = std::move(granted)]() mutable { granted.set_value(); });
  }
  ready.wait();
  return Permit(shared_from_this());
}

void AsyncSemaphore::release_one() {
  Wake next;
  {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
      ++available_;
      return;
    }
    // The permit passes straight to the oldest waiter.
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  next();
}

std::size_t AsyncSemaphore::available() const {
  std::lock_guard lock(mutex_);
  return available_;
}

std::size_t AsyncSemaphore::waiting() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

}  // namespace ql::core
