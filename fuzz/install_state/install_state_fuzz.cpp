// Fuzz target for the install's resume files: state.json and chunks.done as they are read back
// from a game folder that anyone could have written.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "install/download/install_state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::string_view kDigest = "0123456789abcdef0123456789abcdef01234567";
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const std::size_t files : {std::size_t{0}, std::size_t{3}, std::size_t{1} << 20}) {
    if (const auto state = ql::install::parse_install_state(text, kDigest, files)) {
      for (const auto index : state->pending) {
        if (index >= files) __builtin_trap();
      }
      const auto again = ql::install::parse_install_state(
          ql::install::serialize_install_state(*state), kDigest, files);
      if (!again || !(*again == *state)) __builtin_trap();
    }
  }
  for (const std::size_t chunks : {std::size_t{0}, std::size_t{5}, std::size_t{1} << 32}) {
    for (const auto index : ql::install::parse_chunks_done({data, size}, chunks)) {
      if (index >= chunks) __builtin_trap();
    }
  }
  return 0;
}
