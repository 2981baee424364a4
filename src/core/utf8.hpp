// UTF-8 as the Unicode standard defines it: overlong forms, surrogates (U+D800..U+DFFF), code
// points past U+10FFFF and truncated sequences are malformed, wherever the text comes from.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ql::core {

struct Utf8Scalar {
  char32_t code_point = 0;
  std::size_t length = 0;  // bytes, 1 to 4
};

// The scalar value encoded at `pos` (which must be < text.size()); none when the bytes there
// are not a well-formed sequence.
std::optional<Utf8Scalar> decode_utf8_at(std::string_view text, std::size_t pos);

bool is_valid_utf8(std::string_view text);

// Characters with the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// The text with each maximal ill-formed subpart replaced by U+FFFD (the standard's "substitution
// of maximal subparts", as most decoders do it); well-formed text comes back unchanged.
std::string utf8_lossy(std::string_view bytes);

// Appends the encoding of a scalar value (callers pass no surrogate and nothing past U+10FFFF).
void append_utf8(std::string& out, char32_t code_point);

}  // namespace ql::core
