/*
 * Turns clock readings into UTC text by splitting them into seconds and milliseconds, which
 * format_log_time joins and prints.
 */
#include "logs/log_time.hpp"

#include <date/date.h>

namespace ql::logs {

std::string format_log_time(std::int64_t seconds, std::uint32_t millis) {
  using namespace std::chrono;
  // The remainder keeps millis out of the seconds: 1234 counts as 234.
  const sys_time<milliseconds> when{milliseconds(seconds * 1000 + millis % 1000)};
  return date::format("%FT%TZ", when);
}

std::string log_time_at(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto since_epoch = duration_cast<milliseconds>(when.time_since_epoch());
  // A negative remainder would turn into a huge number in the unsigned cast below.
  if (when.time_since_epoch().count() < 0) return format_log_time(0, 0);
  return format_log_time(since_epoch.count() / 1000,
                         static_cast<std::uint32_t>(since_epoch.count() % 1000));
}

std::string log_time_now() {
  return log_time_at(std::chrono::system_clock::now());
}

}  // namespace ql::logs
