#include "core/echo_prefix.hpp"

namespace ql::core {

std::string echo_prefix(std::string_view text) {
  if (text.size() <= kEchoPrefixBytes) return std::string(text);
  std::size_t end = kEchoPrefixBytes;
  // Never end inside a sequence: step back over continuation bytes to the lead byte.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "\u2026";
}

}  // namespace ql::core
