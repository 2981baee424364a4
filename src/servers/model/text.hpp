// Text helpers of the server rules: Unicode white space trimming, character counts and
// lower-casing, as the player's typed texts are compared.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/utf8.hpp"

namespace ql::servers {

// The White_Space property, shared with the rest of the launcher.
using core::is_unicode_white_space;

// The text without white space at either end (bytes that are not UTF-8 count as other text).
std::string_view trim_white_space(std::string_view text);
// The number of Unicode scalar values (each byte of a malformed sequence counts as one);
// counting stops once it passes `stop_after`, so long texts are compared with a limit cheaply.
std::size_t count_chars(std::string_view text, std::size_t stop_after = std::string_view::npos);
// Lower-cased letter by letter (ASCII, Latin-1, Latin Extended-A, Greek, Cyrillic, full-width
// Latin, and the dotted capital I as "i" with a combining dot); other characters unchanged.
std::string unicode_lower(std::string_view text);

}  // namespace ql::servers
