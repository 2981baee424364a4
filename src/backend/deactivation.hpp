// The sentence a deactivated account sees, with the day of its planned deletion when the
// backend gives a valid time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "backend/strict_json.hpp"

namespace ql::backend {

// The `error` member of a backend error body. None unless it is an object whose `code` is
// exactly "ACCOUNT_DEACTIVATED".
std::optional<std::string> account_deactivated_message(const Json& error);

// The calendar date in UTC of an RFC 3339 date-time written as "5 March 2026"; none when the
// text is longer than 40 bytes, has no capital T, holds a character other than digits and
// "+-.:TZ", or is not a valid date-time.
std::optional<std::string> deletion_day(std::string_view scheduled_for);

}  // namespace ql::backend
