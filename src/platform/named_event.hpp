// A named signal two processes agree on. Windows: Local\ events. Linux: a small file-based
// event in the launcher's private runtime folder.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "platform/os_error.hpp"

namespace ql::platform {

class NamedEvent {
 public:
  virtual ~NamedEvent() = default;
  virtual std::expected<void, OsError> set() = 0;
  virtual std::expected<void, OsError> reset() = 0;
  // True when the event was set within the time-out.
  virtual std::expected<bool, OsError> wait(std::chrono::milliseconds timeout) = 0;
};

}  // namespace ql::platform
