/*
 * Decodes, validates, repairs and encodes UTF-8. One scanner classifies the bytes at a position
 * and reports how many to consume, well-formed or not; decoding, validation and lossy conversion
 * all build on it, so they agree on what is malformed. Encoding is separate and does not check its
 * input.
 */
#include "core/utf8.hpp"

#include <cstdint>

namespace ql::core {
namespace {

struct Sequence {
  bool valid = false;
  char32_t code_point = 0;
  // Valid: the sequence's length. Invalid: the maximal subpart to replace (at least 1 byte).
  std::size_t length = 1;
};

// The lead byte is read without a bounds check, so pos must be below text.size(). For E2 82 AC the
// lead leaves 0x2, the second byte makes it 0x82 and the third 0x20AC, with length 3.
Sequence sequence_at(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(pos);
  if (lead < 0x80) return {true, lead, 1};
  // The sequence's length and the range its second byte must fall in; the narrower ranges
  // after E0, ED, F0 and F4 exclude overlongs, surrogates and values past U+10FFFF.
  std::size_t length = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  char32_t code_point = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code_point = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code_point = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // 80..C1 and F5..FF cannot start a sequence; the defaults mark one invalid byte.
    return {};
  }
  std::size_t k = pos + 1;
  for (; k < pos + length; ++k) {
    if (k >= text.size()) break;
    const std::uint8_t b = byte(k);
    const bool second = k == pos + 1;
    if (b < (second ? low : 0x80) || b > (second ? high : 0xBF)) break;
    code_point = (code_point << 6) | (b & 0x3F);
  }
  // The byte that broke the sequence is not counted: E2 82 41 gives length 2, and 41 is then read
  // as its own character. Since k starts at pos + 1, the length is at least 1 and the callers'
  // loops always advance.
  if (k != pos + length) return {false, 0, k - pos};
  return {true, code_point, length};
}

}  // namespace

std::optional<Utf8Scalar> decode_utf8_at(std::string_view text, std::size_t pos) {
  const auto s = sequence_at(text, pos);
  if (!s.valid) return std::nullopt;
  return Utf8Scalar{s.code_point, s.length};
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto s = sequence_at(text, i);
    if (!s.valid) return false;
    i += s.length;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const auto s = sequence_at(bytes, i);
    if (s.valid) {
      out.append(bytes.substr(i, s.length));
    } else {
      // U+FFFD takes three bytes, so the output can outgrow the reserved size.
      out += "\xEF\xBF\xBD";
    }
    i += s.length;
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // U+00E9 splits into 3 and 0x29, giving C3 A9.
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace ql::core
