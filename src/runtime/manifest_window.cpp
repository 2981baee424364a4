/*
 * Reads RFC 3339 timestamps into UTC and decides whether a manifest's issue and expiry times allow
 * its use now. The parser works by fixed positions up to the seconds, then walks through an
 * optional fraction and a required zone. The window check parses both times first and returns a
 * sentence for the first rule broken, or nothing when all hold.
 */
#include "runtime/manifest_window.hpp"

#include <charconv>

namespace ql::runtime {

namespace {

using namespace std::chrono;

// The longest window and how far ahead of the clock a manifest may be issued.
constexpr auto kMaxLifetime = seconds(31536000);
// Applied to the issue time only; expiry gets no such allowance.
constexpr auto kClockSkew = seconds(300);

// Reads exactly count digits, with no sign or space allowed, and gives none if the text ends too
// soon.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool is_char(std::string_view text, std::size_t at, char lower) {
  return at < text.size() && (text[at] == lower || text[at] == lower - 'a' + 'A');
}

}  // namespace

std::optional<UtcTime> parse_rfc3339(std::string_view text) {
  const auto year = digits(text, 0, 4);
  const auto month = digits(text, 5, 2);
  const auto day = digits(text, 8, 2);
  const auto hour = digits(text, 11, 2);
  const auto minute = digits(text, 14, 2);
  const auto second = digits(text, 17, 2);
  // Having the seconds proves the text has at least 19 characters, so the separators below can be
  // indexed without a length test.
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (text[4] != '-' || text[7] != '-' || !is_char(text, 10, 't') || text[13] != ':' ||
      text[16] != ':') {
    return std::nullopt;
  }
  // The std::chrono:: prefix is needed because the locals year, month and day hide the type names.
  const year_month_day date{std::chrono::year(*year), std::chrono::month(*month),
                            std::chrono::day(*day)};
  // ok() refuses dates such as 30 February. Second 60 is let through for leap seconds and rolls
  // over into the next minute.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;

  std::size_t at = 19;
  nanoseconds fraction{0};
  if (at < text.size() && text[at] == '.') {
    ++at;
    const std::size_t start = at;
    // The first fraction digit is worth 100000000 ns, so ".25" gives 200000000 + 50000000. After
    // nine digits scale is 0, and further digits are accepted but add nothing.
    std::int64_t scale = 100000000;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      fraction += nanoseconds((text[at] - '0') * scale);
      scale /= 10;
      ++at;
    }
    if (at == start) return std::nullopt;
  }
  minutes offset{0};
  if (is_char(text, at, 'z')) {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    const auto off_hour = digits(text, at + 1, 2);
    const auto off_minute = digits(text, at + 4, 2);
    if (!off_hour || !off_minute || text[at + 3] != ':' || *off_hour > 23 || *off_minute > 59) {
      return std::nullopt;
    }
    offset = hours(*off_hour) + minutes(*off_minute);
    if (text[at] == '-') offset = -offset;
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  // The offset is subtracted to get UTC: 00:30 at +02:00 becomes 22:30 on the day before.
  return sys_days(date) + hours(*hour) + minutes(*minute) + seconds(*second) + fraction - offset;
}

std::optional<std::string> check_manifest_window(std::string_view issued_at,
                                                 std::string_view expires_at, UtcTime now) {
  const auto issued = parse_rfc3339(issued_at);
  if (!issued) return "Zodud manifest issuedAt is invalid.";
  const auto expires = parse_rfc3339(expires_at);
  if (!expires) return "Zodud manifest expiresAt is invalid.";
  // This also rules out a zero or negative lifetime before the length is measured. A lifetime of
  // exactly 365 days is still allowed.
  if (*expires <= *issued) return "Zodud manifest expiry is not after its issue time.";
  if (*expires - *issued > kMaxLifetime) {
    return "Zodud manifest lifetime exceeds the maximum allowed window.";
  }
  // An issue time 300 seconds ahead passes, 301 doesn't. A manifest whose expiry equals now has
  // already expired.
  if (*issued > now + kClockSkew) return "Zodud manifest issue time is too far in the future.";
  if (*expires <= now) return "Zodud manifest has expired.";
  return std::nullopt;
}

}  // namespace ql::runtime
