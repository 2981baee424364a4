// A digest's bytes as lower-case hexadecimal text, and its comparison with a digest written in
// either case, as the verified module loaders check a signed entry.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace ql::platform {

inline std::string lower_hex(std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const unsigned char byte : bytes) {
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 0xF]);
  }
  return hex;
}

// Whether `expected` (hexadecimal in either case) names the digest `actual_lower` spells.
inline bool same_digest(std::string_view actual_lower, std::string_view expected) {
  if (actual_lower.size() != expected.size()) return false;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    char c = expected[i];
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (c != actual_lower[i]) return false;
  }
  return true;
}

}  // namespace ql::platform
