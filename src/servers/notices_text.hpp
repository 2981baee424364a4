// The white-space rules of texts the backend sends for the player to read (notices, a realm
// host's display name): Unicode White_Space trimming and collapsing, and lengths in Unicode
// scalar values. The texts are otherwise shown as they are, never interpreted.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "servers/model/text.hpp"  // trim_white_space, is_unicode_white_space

namespace ql::servers {

// The number of Unicode scalar values; none when the text is not valid UTF-8.
std::optional<std::size_t> scalar_count(std::string_view text);

// Control characters (U+0000 to U+001F, U+007F to U+009F) and runs of white space become one
// space each, and the ends are trimmed; none when the text is not valid UTF-8.
std::optional<std::string> collapse_white_space(std::string_view text);

}  // namespace ql::servers
