#include "core/ui_locale.hpp"

#include <array>
#include <cstdint>
#include <optional>

#include "core/ascii_case.hpp"

namespace ql::core {
namespace {

// Decodes one UTF-8 scalar at `pos`; nullopt for a malformed sequence.
std::optional<std::pair<char32_t, std::size_t>> decode_at(std::string_view s, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t b0 = byte(pos);
  std::size_t len = 0;
  char32_t cp = 0;
  if (b0 < 0x80) return std::pair{char32_t{b0}, std::size_t{1}};
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    return std::nullopt;
  }
  if (pos + len > s.size()) return std::nullopt;
  for (std::size_t i = 1; i < len; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (byte(pos + i) & 0x3F);
  }
  return std::pair{cp, len};
}

// Characters with the Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    auto d = decode_at(s, begin);
    if (!d || !is_white_space(d->first)) break;
    begin += d->second;
  }
  // Trailing: walk forward over the rest, remembering where the last non-space ended.
  std::size_t end = begin;
  for (std::size_t pos = begin; pos < s.size();) {
    auto d = decode_at(s, pos);
    const std::size_t step = d ? d->second : 1;
    if (!d || !is_white_space(d->first)) end = pos + step;
    pos += step;
  }
  return s.substr(begin, end - begin);
}

}  // namespace

void apply_ui_locale(UiLocale& locale, std::string text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.size() != 2 && trimmed.size() != 5) return;
  const std::string lowered = ascii_lower(trimmed);
  for (std::string_view code : kUiLocales) {
    if (code.size() == lowered.size() && ascii_lower(code) == lowered) {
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
