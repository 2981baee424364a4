/*
 * Formats a time as UTC text such as "1970-01-01T00:00:00.000Z" with its own calendar arithmetic.
 * Seconds are split into whole days and a rest within the day, and the days are then turned into a
 * date.
 */
#include "launch/logs/log_time.hpp"

#include <fmt/format.h>

namespace ql::launch::logs {
namespace {

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Days since 1970-01-01 to a proleptic Gregorian date, by 400-year eras starting 0000-03-01.
CivilDate civil_from_days(std::int64_t days) {
  // Shifts day 0 to 0000-03-01, which puts the leap day at the end of a year. For 1970-01-01:
  // 719468 gives era 4, day_of_era 135080, year_of_era 369, day_of_year 306 and m 10, hence
  // January 1 of 369 + 1600 + 1.
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto day_of_era = static_cast<std::uint64_t>(days - era * 146097);
  const std::uint64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::uint64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::uint64_t m = (5 * day_of_year + 2) / 153;  // March = 0 .. February = 11
  const auto day = static_cast<unsigned>(day_of_year - (153 * m + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(m < 10 ? m + 3 : m - 9);
  const std::int64_t year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2);
  return {year, month, day};
}

// Plain division rounds towards zero. With -1 and 86400 this gives -1, so one second before the
// epoch falls on the previous day at 23:59:59.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

std::string format_log_time(std::int64_t seconds, std::uint32_t millis) {
  const std::int64_t days = floor_div(seconds, 86400);
  const std::int64_t of_day = seconds - days * 86400;
  const CivilDate date = civil_from_days(days);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", date.year, date.month, date.day,
                     of_day / 3600, of_day / 60 % 60, of_day % 60, millis % 1000);
}

std::string log_time_at(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto since_epoch = duration_cast<milliseconds>(when.time_since_epoch());
  // Earlier times become the epoch, which keeps the remainder below from being negative when cast
  // to unsigned.
  if (when.time_since_epoch().count() < 0) return format_log_time(0, 0);
  return format_log_time(since_epoch.count() / 1000,
                         static_cast<std::uint32_t>(since_epoch.count() % 1000));
}

std::string log_time_now() {
  return log_time_at(std::chrono::system_clock::now());
}

}  // namespace ql::launch::logs
