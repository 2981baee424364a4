// The validity window of a signed artifact manifest and the RFC 3339 date-times it is written in.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace ql::runtime {

using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)" ("T" and "Z" in either case; a leap
// second 60 counts as the next second's start); none for anything else.
std::optional<UtcTime> parse_rfc3339(std::string_view text);

// Empty when the window is acceptable at `now`; else the sentence for the first rule broken.
std::optional<std::string> check_manifest_window(std::string_view issued_at,
                                                 std::string_view expires_at, UtcTime now);

}  // namespace ql::runtime
