/*
 * Reads a date-time in two stages: the text is checked by shape and rewritten into one canonical
 * form, then handed to the date library. The shape fixes digit counts and separators; the library
 * decides whether the values make a real date and time, and applies the offset.
 */
#include "core/rfc3339.hpp"

#include <sstream>
#include <string>

#include <date/date.h>

namespace ql::core {
namespace {

// 'd' stands for one ASCII digit.
bool has_shape(std::string_view text, std::string_view shape) {
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (shape[i] == 'd' ? !digit : text[i] != shape[i]) return false;
  }
  return true;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

std::optional<std::chrono::sys_seconds> parse_rfc3339(std::string_view text) {
  constexpr std::size_t kDateTime = 19;  // YYYY-MM-DDTHH:MM:SS
  // Exactly 19 characters is refused too, because a zone must follow; past this check text[19]
  // exists.
  if (text.size() <= kDateTime) return std::nullopt;
  std::string normal(text.substr(0, kDateTime));
  if (normal[10] == 't') normal[10] = 'T';
  if (!has_shape(normal, "dddd-dd-ddTdd:dd:dd")) return std::nullopt;
  // The date library knows no leap second; it shares its minute's last second.
  if (normal.ends_with(":60")) normal.replace(kDateTime - 2, 2, "59");

  std::size_t at = kDateTime;
  // For "2026-03-01T01:30:00.25+02:00", at moves from 19 to 22, the zone is "+02:00" and the
  // instant is 2026-02-28 23:30:00 UTC.
  if (text[at] == '.') {
    const std::size_t digits = ++at;
    while (at < text.size() && is_digit(text[at])) ++at;
    if (at == digits) return std::nullopt;
  }
  const std::string_view zone = text.substr(at);
  if (zone == "Z" || zone == "z") {
    // %Ez reads a numeric offset, not a letter.
    normal += "+00:00";
  } else if (has_shape(zone.substr(1), "dd:dd") && (zone[0] == '+' || zone[0] == '-')) {
    normal += zone;
  } else {
    return std::nullopt;
  }

  std::istringstream in(normal);
  std::chrono::sys_seconds instant;
  in >> date::parse("%FT%T%Ez", instant);
  if (in.fail() || in.peek() != std::char_traits<char>::eof()) return std::nullopt;
  return instant;
}

}  // namespace ql::core
