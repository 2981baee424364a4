// The UTC time text of log lines and session records: 2025-12-14T08:13:20.123Z.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace ql::logs {

// The time text of a moment given as seconds since 1970-01-01T00:00:00Z and milliseconds
// (0-999). The year has at least four digits; the date is proleptic Gregorian.
std::string format_log_time(std::int64_t seconds, std::uint32_t millis);

// The time text of a wall-clock reading; a reading before 1970 gives 1970-01-01T00:00:00.000Z.
// Milliseconds are truncated, never rounded.
std::string log_time_at(std::chrono::system_clock::time_point when);

// The time text of the current wall-clock time.
std::string log_time_now();

}  // namespace ql::logs
