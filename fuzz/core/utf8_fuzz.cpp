// Fuzz target for the UTF-8 decoder: the replacing decoder always answers valid text, leaves
// valid text alone, and agrees with the validator and the scalar decoder.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool valid = ql::core::is_valid_utf8(text);
  const std::string lossy = ql::core::utf8_lossy(text);
  if (!ql::core::is_valid_utf8(lossy)) __builtin_trap();
  if (valid != (lossy == text)) __builtin_trap();
  if (ql::core::utf8_lossy(lossy) != lossy) __builtin_trap();
  // Decoding scalar by scalar and encoding again gives the same bytes back.
  std::string again;
  for (std::size_t i = 0; i < lossy.size();) {
    const auto scalar = ql::core::decode_utf8_at(lossy, i);
    if (!scalar || scalar->code_point > 0x10FFFF ||
        (scalar->code_point >= 0xD800 && scalar->code_point <= 0xDFFF)) {
      __builtin_trap();
    }
    ql::core::append_utf8(again, scalar->code_point);
    i += scalar->length;
  }
  if (again != lossy) __builtin_trap();
  return 0;
}
