/*
 * Matches locale text to a fixed code table and derives the Accept-Language header from the stored
 * code. Input is trimmed, filtered by byte length and compared without regard to ASCII case.
 */
#include "core/ui_locale.hpp"

#include <array>

#include "core/ascii_case.hpp"
#include "core/utf8.hpp"

namespace ql::core {
namespace {

std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    auto d = decode_utf8_at(s, begin);
    if (!d || !is_unicode_white_space(d->code_point)) break;
    begin += d->length;
  }
  // Trailing: walk forward over the rest, remembering where the last non-space ended.
  std::size_t end = begin;
  for (std::size_t pos = begin; pos < s.size();) {
    auto d = decode_utf8_at(s, pos);
    // A malformed byte counts as text, and the walk moves past it by one.
    const std::size_t step = d ? d->length : 1;
    if (!d || !is_unicode_white_space(d->code_point)) end = pos + step;
    pos += step;
  }
  return s.substr(begin, end - begin);
}

}  // namespace

void apply_ui_locale(UiLocale& locale, std::string text) {
  const std::string_view trimmed = trim_white_space(text);
  // The table holds only codes of 2 and 5 bytes, such as "de" and "pt-BR".
  if (trimmed.size() != 2 && trimmed.size() != 5) return;
  const std::string lowered = ascii_lower(trimmed);
  for (std::string_view code : kUiLocales) {
    if (code.size() == lowered.size() && ascii_lower(code) == lowered) {
      // Pass the table's view, not lowered: the locale keeps just a view, and lowered dies on
      // return.
      locale.set(code);
      return;
    }
  }
}

std::string accept_language(const UiLocale& locale) {
  const std::string_view code = locale.get();
  if (code == "en") return "en";
  return std::string(code) + ", en;q=0.5";
}

}  // namespace ql::core
