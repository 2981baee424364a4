/*
 * Walks UTF-8 text character by character to trim, count and lower-case it. Trimming and counting
 * step with char_at, which makes one U+FFFD of an undecodable byte, so malformed text still moves
 * forward. Lower-casing decodes for itself, because it must copy such bytes unchanged.
 */
#include "servers/model/text.hpp"

#include "core/utf8.hpp"

namespace ql::servers {
namespace {

struct Char {
  char32_t code_point;  // U+FFFD for a malformed byte
  std::size_t length;
};

Char char_at(std::string_view text, std::size_t pos) {
  if (auto scalar = core::decode_utf8_at(text, pos)) return {scalar->code_point, scalar->length};
  return {U'\uFFFD', 1};
}

// Where capitals have even code points, setting the low bit gives the small letter (U+0100 to
// U+0101); where they are odd, one is added (U+0139 to U+013A).
char32_t lower(char32_t c) {
  if (c >= U'A' && c <= U'Z') return c + 0x20;
  if (c < 0x80) return c;
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 0x20;
  if (c >= 0x100 && c <= 0x12F) return c | 1u;
  if (c >= 0x132 && c <= 0x137) return c | 1u;
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1u) ? c + 1 : c;
  if (c >= 0x14A && c <= 0x177) return c | 1u;
  if (c == 0x178) return 0xFF;
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  if (c >= 0xFF21 && c <= 0xFF3A) return c + 0x20;
  return c;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Char c = char_at(text, begin);
    if (!is_unicode_white_space(c.code_point)) break;
    begin += c.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // The last character starts at the last byte that is not a continuation byte.
    std::size_t start = end - 1;
    // Steps back at most three bytes, as a UTF-8 character has no more than four.
    while (start > begin && end - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    const Char c = char_at(text, start);
    // The character must end exactly at `end`. A space followed by a stray continuation byte does
    // not, so it stays.
    if (start + c.length != end || !is_unicode_white_space(c.code_point)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::size_t count_chars(std::string_view text, std::size_t stop_after) {
  std::size_t count = 0;
  // With a limit of 40 the count stops at 41, enough to show that the text is too long.
  for (std::size_t pos = 0; pos < text.size() && count <= stop_after; ++count) {
    pos += char_at(text, pos).length;
  }
  return count;
}

std::string unicode_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const auto scalar = core::decode_utf8_at(text, pos);
    if (!scalar) {
      out.push_back(text[pos++]);
      continue;
    }
    pos += scalar->length;
    // This letter becomes two code points, which lower() cannot return.
    if (scalar->code_point == 0x130) {
      out += "i\xCC\x87";
      continue;
    }
    core::append_utf8(out, lower(scalar->code_point));
  }
  return out;
}

}  // namespace ql::servers
