// How long an access token may be used: the JWT payload's exp − iat, read without checking the
// signature or comparing either time with the clock.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace ql::auth {

// Seconds from iat to exp; none when the token has no readable payload, either member is not a
// JSON integer from 0 to 2^64-1, or exp is before iat. The payload is base64url without padding.
std::optional<std::uint64_t> access_token_lifetime(std::string_view token);

}  // namespace ql::auth
