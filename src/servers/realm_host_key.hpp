// A realm host's public key as the launcher accepts it, and the short form shown to the player.
// The key is compared and stored as text; its content is never decoded.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace ql::servers {

inline constexpr std::string_view kHostKeyRefused =
    "The realm directory sent a host key this launcher does not accept.";

// The key trimmed of white space when the rest is 16 to 512 characters, each an ASCII letter, a
// digit or one of "+-/=_"; otherwise kHostKeyRefused.
std::expected<std::string, std::string> check_realm_host_key(std::string_view text);

// The first 8 characters, "…" and the last 8 of a key longer than 16 characters, else the key.
// Only for keys that passed check_realm_host_key (ASCII).
std::string host_key_fingerprint(std::string_view key);

}  // namespace ql::servers
