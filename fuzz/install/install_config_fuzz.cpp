// Fuzz target: install.json's reader. What it accepts is written back and read again to the
// same path: the file the launcher writes must always be one it can read.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "install/install_config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto path = ql::install::parse_install_config(text);
  if (!path) return 0;
  const auto again = ql::install::parse_install_config(ql::install::install_config_text(*path));
  // The written form holds the path's text with invalid UTF-8 replaced, so only a valid path
  // is required to come back unchanged.
  if (!again) __builtin_trap();
  if (ql::install::install_config_text(*again) != ql::install::install_config_text(*path)) {
    __builtin_trap();
  }
  return 0;
}
