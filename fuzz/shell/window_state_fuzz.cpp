// The window-state file as read at start-up.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/window_state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto states = ql::shell::parse_window_states({reinterpret_cast<const char*>(data), size});
  if (states) {
    for (const auto& [label, s] : *states)
      if (s.width <= 0 || s.height <= 0) __builtin_trap();  // never restore an empty window
  }
  return 0;
}
