// One HTTP answer as the backend clients hand it to callers.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace ql::backend {

struct Response {
  long status = 0;
  // Header lines of the final answer in the order received, names as sent.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // False when the body could not be read whole (time-out, broken connection); `body` then
  // holds what arrived.
  bool body_complete = true;

  bool success() const { return status >= 200 && status <= 299; }
};

}  // namespace ql::backend
