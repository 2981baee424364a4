/*
 * Turns bytes into hexadecimal text, high half first: 0x0A becomes "0a", and no bytes give an
 * empty string.
 */
#include "core/hex.hpp"

namespace ql::core {

std::string to_lower_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const auto b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0xF]);
  }
  return text;
}

}  // namespace ql::core
