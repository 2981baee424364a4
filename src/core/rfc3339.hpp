// RFC 3339 date-times: "2026-03-05T10:00:00Z", "2026-03-01T01:30:00.25+02:00".
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace ql::core {

// The instant of an RFC 3339 date-time, to the second (a fraction of any length is read and
// dropped): a four-digit year, two-digit month, day, hour, minute and second, "T" or "t", and
// "Z", "z" or a numeric offset "+hh:mm" / "-hh:mm". A leap second (":60") reads as the second
// before it, so it keeps the calendar date it was announced for. None for anything else.
std::optional<std::chrono::sys_seconds> parse_rfc3339(std::string_view text);

}  // namespace ql::core
