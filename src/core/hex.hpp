// Bytes as hexadecimal text.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace ql::core {

// 0-9, a-f or A-F.
inline bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Two lower-case digits a byte.
std::string to_lower_hex(std::span<const std::uint8_t> bytes);

}  // namespace ql::core
