// Bytes as hexadecimal text.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace ql::core {

// Two lower-case digits a byte.
std::string to_lower_hex(std::span<const std::uint8_t> bytes);

}  // namespace ql::core
