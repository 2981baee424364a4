/*
 * Recognises the error object of a deactivated account and words its notice. The code is checked
 * first, then the scheduledFor text goes to deletion_day; a missing or unusable time costs only
 * the date, and the notice still appears.
 */
#include "backend/deactivation.hpp"

#include <array>
#include <chrono>

#include <fmt/format.h>

#include "core/rfc3339.hpp"

namespace ql::backend {

namespace {

constexpr std::string_view kWithoutDate = "Your account is deactivated and scheduled for deletion.";

constexpr std::array<std::string_view, 12> kMonths = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

}  // namespace

std::optional<std::string> deletion_day(std::string_view text) {
  using namespace std::chrono;
  // These checks are narrower than RFC 3339, which also permits a lower-case "t" and "z".
  if (text.size() > 40) return std::nullopt;
  if (text.find('T') == std::string_view::npos) return std::nullopt;
  for (char c : text) {
    const bool allowed = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == ':' ||
                         c == 'T' || c == 'Z';
    if (!allowed) return std::nullopt;
  }
  const auto instant = core::parse_rfc3339(text);
  if (!instant) return std::nullopt;
  // The day is taken in UTC, not in the offset of the text: "2026-03-05T23:30:00-02:00" is 01:30
  // UTC the next day and gives "6 March 2026". floor also rounds to the earlier day for times
  // before 1970.
  const year_month_day utc{floor<days>(*instant)};
  const int y = int(utc.year());
  // Times that fall outside the years 0000 to 9999 in UTC give no date.
  if (y < 0 || y > 9999) return std::nullopt;
  // Months count from 1 and the table from 0, so March (3) reads entry 2.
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
