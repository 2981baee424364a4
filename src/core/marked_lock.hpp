// A mutex-guarded value with a failure mark. C++ has no poisoned locks, so the mark is kept
// explicitly: it is set when a holder leaves its critical section by an exception (a thread
// ending abnormally while holding the lock). Each owner decides what a marked lock means.
#pragma once

#include <exception>
#include <mutex>
#include <utility>

namespace ql::core {

template <class T>
class MarkedLock {
 public:
  MarkedLock() = default;
  explicit MarkedLock(T initial) : value_(std::move(initial)) {}

  class Guard {
   public:
    Guard(Guard&&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions_at_entry_) owner_.marked_ = true;
    }
    // Whether an earlier holder failed while holding the lock.
    bool marked() const { return was_marked_; }
    T& operator*() { return owner_.value_; }
    T* operator->() { return &owner_.value_; }

   private:
    friend class MarkedLock;
    explicit Guard(MarkedLock& owner)
        : owner_(owner),
          lock_(owner.mutex_),
          was_marked_(owner.marked_),
          exceptions_at_entry_(std::uncaught_exceptions()) {}
    MarkedLock& owner_;
    std::unique_lock<std::mutex> lock_;
    bool was_marked_;
    int exceptions_at_entry_;
  };

  Guard lock() { return Guard(*this); }

  bool marked() const {
    std::lock_guard lock(mutex_);
    return marked_;
  }

 private:
  mutable std::mutex mutex_;
  bool marked_ = false;  // guarded by mutex_
  T value_{};
};

// A lock that guards no data: it only serialises its holders.
struct Empty {};
using MarkedGate = MarkedLock<Empty>;

}  // namespace ql::core
