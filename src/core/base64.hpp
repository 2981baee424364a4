// Base64 (RFC 4648): the standard alphabet with "+" and "/" as keys and signatures are written,
// and the URL alphabet with "-" and "_" without padding as token parts are written.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ql::core {

// Decodes only the canonical form: "=" padding required, unused trailing bits zero, no other
// characters (no blanks, no line breaks). None for anything else.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

// The URL alphabet without padding; unused trailing bits must be zero. None for anything else.
std::optional<std::vector<std::uint8_t>> decode_base64url(std::string_view text);

std::string encode_base64(std::span<const std::uint8_t> bytes);

}  // namespace ql::core
