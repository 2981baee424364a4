// The managed-flags list of a game folder: any bytes read as a list (or as none), and a list
// that was read survives being written and read again unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "launch/managed_flags.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto names = ql::launch::parse_managed_set(text);
  if (ql::launch::parse_managed_set(ql::launch::managed_set_text(names)) != names) std::abort();
  return 0;
}
