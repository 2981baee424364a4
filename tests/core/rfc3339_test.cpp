/*
 * Pins down how parse_rfc3339 turns a timestamp into whole seconds since the epoch, and which
 * texts it refuses. A table at the end pairs each text with the expected count or nullopt, and one
 * parameterised test body runs once per row. Different spellings of the same moment share one
 * constant, so letter case, offset and fraction are shown to leave the result unchanged.
 */
#include "core/rfc3339.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace ql::core {
namespace {

using namespace std::chrono;

struct Rfc3339Case {
  // A view is enough here because the rows are built from string literals, which live as long as
  // the program.
  std::string_view text;
  // Seconds since 1970-01-01T00:00:00Z; none when the text is refused.
  std::optional<std::int64_t> seconds;
};

class Rfc3339 : public ::testing::TestWithParam<Rfc3339Case> {};

TEST_P(Rfc3339, GivesTheInstant) {
  const auto instant = parse_rfc3339(GetParam().text);
  // Stops the test when only one side has a value, so the expected seconds are dereferenced below
  // only when they exist.
  ASSERT_EQ(instant.has_value(), GetParam().seconds.has_value()) << GetParam().text;
  if (instant) {
    // The raw tick count is compared with seconds, so a result in finer ticks would fail.
    EXPECT_EQ(instant->time_since_epoch().count(), *GetParam().seconds) << GetParam().text;
  }
}

constexpr std::int64_t kMarch5 = 1'772'704'800;     // 2026-03-05T10:00:00Z
constexpr std::int64_t kEndOf2016 = 1'483'228'799;  // 2016-12-31T23:59:59Z
constexpr std::int64_t kFeb29 = 1'709'164'800;      // 2024-02-29T00:00:00Z

// An offset is subtracted to reach UTC: 12:00 at +02:00 and 07:30 at -02:30 both give 10:00.
// Second 60 counts as 59, so 2017-01-01T00:59:60+01:00 lands on 2016-12-31T23:59:59Z, while 61 is
// refused.
INSTANTIATE_TEST_SUITE_P(
    Texts, Rfc3339,
    ::testing::Values(Rfc3339Case{"2026-03-05T10:00:00Z", kMarch5},
                      Rfc3339Case{"2026-03-05T10:00:00z", kMarch5},
                      Rfc3339Case{"2026-03-05t10:00:00Z", kMarch5},
                      Rfc3339Case{"2026-03-05T12:00:00+02:00", kMarch5},
                      Rfc3339Case{"2026-03-05T07:30:00-02:30", kMarch5},
                      Rfc3339Case{"2026-03-05T10:00:00+00:00", kMarch5},
                      Rfc3339Case{"2026-03-05T10:00:00-00:00", kMarch5},
                      // Fractions of any length are dropped, never rounded.
                      Rfc3339Case{"2026-03-05T10:00:00.999999999999Z", kMarch5},
                      Rfc3339Case{"2026-03-05T10:00:00.5+00:00", kMarch5},
                      // A leap second stays in its own minute, day and year, whatever the offset.
                      Rfc3339Case{"2016-12-31T23:59:60Z", kEndOf2016},
                      Rfc3339Case{"2016-12-31T23:59:60.5Z", kEndOf2016},
                      Rfc3339Case{"2017-01-01T00:59:60+01:00", kEndOf2016},
                      Rfc3339Case{"2016-12-31T18:59:60-05:00", kEndOf2016},
                      Rfc3339Case{"2024-02-29T00:00:00Z", kFeb29},
                      Rfc3339Case{"2024-02-29T00:00:00", std::nullopt},
                      Rfc3339Case{"2026-02-29T00:00:00Z", std::nullopt},
                      Rfc3339Case{"2026-03-05T24:00:00Z", std::nullopt},
                      Rfc3339Case{"2026-03-05T10:60:00Z", std::nullopt},
                      Rfc3339Case{"2026-03-05T10:00:61Z", std::nullopt},
                      Rfc3339Case{"2026-13-05T10:00:00Z", std::nullopt},
                      Rfc3339Case{"2026-3-05T10:00:00Z", std::nullopt},
                      Rfc3339Case{"2026-03-05 10:00:00Z", std::nullopt},
                      Rfc3339Case{"2026-03-05T10:00:00.Z", std::nullopt},
                      Rfc3339Case{"2026-03-05T10:00:00+0200", std::nullopt},
                      Rfc3339Case{"2026-03-05T10:00:00+02", std::nullopt},
                      Rfc3339Case{"2026-03-05T10:00:00Z ", std::nullopt},
                      Rfc3339Case{"2026-03-05T10:00:00ZZ", std::nullopt},
                      Rfc3339Case{"+026-03-05T10:00:00Z", std::nullopt},
                      Rfc3339Case{"", std::nullopt}),
    [](const auto& info) { return "text" + std::to_string(info.index); });

}  // namespace
}  // namespace ql::core
