// Fuzz target for the loopback listener's request parsing: a callback always has one non-empty,
// bounded, valid UTF-8 code and state, and written back as a request it reads the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "auth/loopback_listener.hpp"
#include "core/utf8.hpp"
#include "percent.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using ql::auth::LoopbackRequest;
  const std::string_view head(reinterpret_cast<const char*>(data), size);
  const LoopbackRequest request = ql::auth::parse_loopback_request(head);
  if (request.kind != LoopbackRequest::Kind::success) return 0;
  for (const std::string* value : {&request.callback.code, &request.callback.state}) {
    if (value->empty() || value->size() > ql::auth::kMaxCallbackValue) __builtin_trap();
    if (!ql::core::is_valid_utf8(*value)) __builtin_trap();
  }
  const std::string again = "GET /?code=" + percent_encode(request.callback.code) +
                            "&state=" + percent_encode(request.callback.state) +
                            " HTTP/1.1\r\n\r\n";
  const LoopbackRequest reread = ql::auth::parse_loopback_request(again);
  if (reread.kind != LoopbackRequest::Kind::success || !(reread.callback == request.callback))
    __builtin_trap();
  return 0;
}
