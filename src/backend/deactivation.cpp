#include "backend/deactivation.hpp"

#include <array>
#include <chrono>
#include <cstdint>

#include <fmt/format.h>

namespace ql::backend {

namespace {

constexpr std::string_view kWithoutDate = "Your account is deactivated and scheduled for deletion.";

constexpr std::array<std::string_view, 12> kMonths = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

// Reads exactly `count` digits at `pos`, advancing it.
std::optional<int> digits(std::string_view s, std::size_t& pos, std::size_t count) {
  if (pos + count > s.size()) return std::nullopt;
  int v = 0;
  for (std::size_t i = 0; i < count; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  pos += count;
  return v;
}

bool expect(std::string_view s, std::size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

// Seconds since 1970-01-01T00:00:00Z of an RFC 3339 date-time; none when it is not one.
std::optional<std::int64_t> parse_rfc3339(std::string_view s) {
  using namespace std::chrono;
  std::size_t pos = 0;
  auto year = digits(s, pos, 4);
  if (!year || !expect(s, pos, '-')) return std::nullopt;
  auto month = digits(s, pos, 2);
  if (!month || !expect(s, pos, '-')) return std::nullopt;
  auto day = digits(s, pos, 2);
  if (!day || !expect(s, pos, 'T')) return std::nullopt;
  auto hour = digits(s, pos, 2);
  if (!hour || !expect(s, pos, ':')) return std::nullopt;
  auto minute = digits(s, pos, 2);
  if (!minute || !expect(s, pos, ':')) return std::nullopt;
  auto second = digits(s, pos, 2);
  if (!second) return std::nullopt;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    if (pos == start) return std::nullopt;
  }
  int offset_seconds = 0;
  if (pos < s.size() && s[pos] == 'Z') {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    const int sign = s[pos] == '-' ? -1 : 1;
    ++pos;
    auto off_h = digits(s, pos, 2);
    if (!off_h || !expect(s, pos, ':')) return std::nullopt;
    auto off_m = digits(s, pos, 2);
    if (!off_m || *off_h > 23 || *off_m > 59) return std::nullopt;
    offset_seconds = sign * (*off_h * 3600 + *off_m * 60);
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  // A leap second (60) is a valid time of day.
  if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  const year_month_day date{std::chrono::year{*year}, std::chrono::month{unsigned(*month)},
                            std::chrono::day{unsigned(*day)}};
  if (!date.ok()) return std::nullopt;
  const std::int64_t days = sys_days{date}.time_since_epoch().count();
  return days * 86400 + *hour * 3600 + *minute * 60 + *second - offset_seconds;
}

}  // namespace

std::optional<std::string> deletion_day(std::string_view text) {
  using namespace std::chrono;
  if (text.size() > 40) return std::nullopt;
  if (text.find('T') == std::string_view::npos) return std::nullopt;
  for (char c : text) {
    const bool allowed = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == ':' ||
                         c == 'T' || c == 'Z';
    if (!allowed) return std::nullopt;
  }
  auto seconds = parse_rfc3339(text);
  if (!seconds) return std::nullopt;
  std::int64_t days = *seconds / 86400;
  if (*seconds % 86400 < 0) --days;
  const year_month_day utc{sys_days{std::chrono::days{days}}};
  const int y = int(utc.year());
  // Times that fall outside the years 0000 to 9999 in UTC give no date.
  if (y < 0 || y > 9999) return std::nullopt;
  return fmt::format("{} {} {}", unsigned(utc.day()), kMonths[unsigned(utc.month()) - 1], y);
}

std::optional<std::string> account_deactivated_message(const Json& error) {
  if (!error.is_object()) return std::nullopt;
  auto code = error.find("code");
  if (code == error.end() || !code->is_string() ||
      code->get_ref<const std::string&>() != "ACCOUNT_DEACTIVATED") {
    return std::nullopt;
  }
  auto scheduled = error.find("scheduledFor");
  if (scheduled != error.end() && scheduled->is_string()) {
    if (auto day = deletion_day(scheduled->get_ref<const std::string&>())) {
      return fmt::format("Your account is deactivated and will be deleted on {}.", *day);
    }
  }
  return std::string(kWithoutDate);
}

}  // namespace ql::backend
