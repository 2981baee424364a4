#include "servers/notices_text.hpp"

#include "core/utf8.hpp"

namespace ql::servers {
namespace {

bool is_control(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// Calls `each(code point, byte offset, length)` for every scalar value; false when the text is
// not valid UTF-8 (then `each` may have seen a prefix).
template <class Each>
bool for_each_scalar(std::string_view text, Each each) {
  for (std::size_t pos = 0; pos < text.size();) {
    const auto scalar = core::decode_utf8_at(text, pos);
    if (!scalar) return false;
    each(scalar->code_point, pos, scalar->length);
    pos += scalar->length;
  }
  return true;
}

}  // namespace

std::optional<std::size_t> scalar_count(std::string_view text) {
  std::size_t count = 0;
  if (!for_each_scalar(text, [&](char32_t, std::size_t, std::size_t) { ++count; })) {
    return std::nullopt;
  }
  return count;
}

std::optional<std::string> collapse_white_space(std::string_view text) {
  std::string out;
  bool gap = false;
  const bool valid = for_each_scalar(text, [&](char32_t c, std::size_t pos, std::size_t length) {
    if (is_unicode_white_space(c) || is_control(c)) {
      gap = !out.empty();
      return;
    }
    if (gap) out.push_back(' ');
    gap = false;
    out.append(text.substr(pos, length));
  });
  if (!valid) return std::nullopt;
  return out;
}

}  // namespace ql::servers
