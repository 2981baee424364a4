/*
 * Fixed moments are turned into UTC text and compared with exact strings, so the system clock and
 * the local time zone play no part. The table drives format_log_time with whole seconds and
 * milliseconds, and the single test after it drives log_time_at with clock time points. The two
 * differ before 1970: the first formats negative seconds, the second clamps to the epoch.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "logs/log_time.hpp"

namespace {

using ql::logs::format_log_time;
using ql::logs::log_time_at;

struct TimeCase {
  std::int64_t seconds;
  std::uint32_t millis;
  const char* text;
};
// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter.
void PrintTo(const TimeCase& c, std::ostream* os) {
  *os << c.seconds << "." << c.millis;
}

class FormatLogTime : public ::testing::TestWithParam<TimeCase> {};

TEST_P(FormatLogTime, GivesTheUtcTimeText) {
  EXPECT_EQ(format_log_time(GetParam().seconds, GetParam().millis), GetParam().text);
}

// The pairs sit on day boundaries: 951,782,400 is 29 February 2000, and adding 86,400 seconds must
// give 1 March. The case with 7 milliseconds checks the padding to three digits.
INSTANTIATE_TEST_SUITE_P(
    Moments, FormatLogTime,
    ::testing::Values(TimeCase{0, 0, "1970-01-01T00:00:00.000Z"},
                      TimeCase{951'782'400, 0, "2000-02-29T00:00:00.000Z"},
                      TimeCase{951'868'800, 0, "2000-03-01T00:00:00.000Z"},
                      TimeCase{68'169'600, 7, "1972-02-29T00:00:00.007Z"},
                      TimeCase{1'765'700'000, 123, "2025-12-14T08:13:20.123Z"},
                      // 2100 is not a leap year.
                      TimeCase{4'107'542'399, 999, "2100-02-28T23:59:59.999Z"},
                      TimeCase{4'107'542'400, 0, "2100-03-01T00:00:00.000Z"},
                      TimeCase{253'402'300'799, 999, "9999-12-31T23:59:59.999Z"},
                      // Years past 9999 get a fifth digit.
                      TimeCase{253'402'300'800, 0, "10000-01-01T00:00:00.000Z"},
                      TimeCase{-1, 0, "1969-12-31T23:59:59.000Z"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(LogTimeAt, ClampsReadingsBefore1970AndTruncatesMilliseconds) {
  using namespace std::chrono;
  const system_clock::time_point epoch{};
  EXPECT_EQ(log_time_at(epoch - seconds(5)), "1970-01-01T00:00:00.000Z");
  // One microsecond early is the nearest case to the boundary: rounding down without the clamp
  // would give 23:59:59.999 of 1969.
  EXPECT_EQ(log_time_at(epoch - microseconds(1)), "1970-01-01T00:00:00.000Z");
  // 999.9 ms is written as 999, never rounded up into the next second.
  EXPECT_EQ(log_time_at(epoch + seconds(1'765'700'000) + microseconds(999'900)),
            "2025-12-14T08:13:20.999Z");
}

}  // namespace
