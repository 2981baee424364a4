// A process-wide value created on first use, exactly once. Concurrent first callers block
// until the single creation has finished and then all see the same value. The slot is typed
// by its one named accessor in the owning unit.
#pragma once

#include <memory>
#include <mutex>

namespace ql::core {

class LazySlot {
 public:
  template <class T>
  T& get() {
    std::call_once(once_, [this] { value_ = std::make_shared<T>(); });
    return *static_cast<T*>(value_.get());
  }

 private:
  std::once_flag once_;
  std::shared_ptr<void> value_;
};

}  // namespace ql::core
