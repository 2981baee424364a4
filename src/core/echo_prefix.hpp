// How much of a caller's own text an error answer repeats: a command name or an argument value is
// echoed as at most kEchoPrefixBytes bytes (cut before a UTF-8 sequence that would not fit)
// followed by "…" when it was cut, so a huge name or value never comes back whole.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ql::core {

inline constexpr std::size_t kEchoPrefixBytes = 64;

std::string echo_prefix(std::string_view text);

}  // namespace ql::core
