// Fuzz target for deep links: a parsed link's code is valid UTF-8, and the link written back
// with its code percent-encoded parses to the same host, path and code.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "auth/deep_links.hpp"
#include "core/utf8.hpp"
#include "percent.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view url(reinterpret_cast<const char*>(data), size);
  const auto link = ql::auth::parse_deep_link(url);
  if (!link) return 0;
  if (link->code && !ql::core::is_valid_utf8(*link->code)) __builtin_trap();
  if (link->host.find_first_of("/?#@") != std::string::npos) __builtin_trap();
  if (link->path.find_first_of("?#") != std::string::npos) __builtin_trap();
  if (link->host.find(':') != std::string::npos) return 0;
  std::string again = "velmora://" + link->host + link->path;
  if (link->code) again += "?code=" + percent_encode(*link->code);
  const auto reread = ql::auth::parse_deep_link(again);
  if (!reread || reread->host != link->host || reread->path != link->path ||
      reread->code != link->code)
    __builtin_trap();
  return 0;
}
