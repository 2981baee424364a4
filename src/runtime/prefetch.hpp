// What the setup hook asks of the runtime files: their prefetch, a task on the task runtime
// that ends by itself.
#pragma once

#include <asio/awaitable.hpp>

namespace ql::runtime {

class Prefetch {
 public:
  virtual ~Prefetch() = default;
  virtual asio::awaitable<void> runtime_prefetch_task() = 0;
};

}  // namespace ql::runtime
