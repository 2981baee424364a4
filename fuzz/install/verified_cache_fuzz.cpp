// Fuzz target: the verified-files cache's reader. An accepted file is written back in the
// launcher's own form and must read back to the same cache.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "install/verified_cache.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto cache = ql::install::read_verified_cache(text);
  if (!cache) return 0;
  const std::string written = ql::install::write_verified_cache(*cache);
  const auto again = ql::install::read_verified_cache(written);
  if (!again || again->manifest != cache->manifest || again->installs != cache->installs) {
    __builtin_trap();
  }
  return 0;
}
