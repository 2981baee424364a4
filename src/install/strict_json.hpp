// JSON reading for the installer's own files: one value (white space may follow) whose chosen
// members must not repeat. nlohmann keeps the last of a repeated name, so repeats are found
// while parsing.
#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace ql::install {

// `must_be_unique(level, name)` tells whether a member name at that nesting level (1: the
// top object) may occur only once; the text is refused when such a name repeats.
std::optional<nlohmann::json> parse_strict_json(
    std::string_view text,
    const std::function<bool(std::size_t, std::string_view)>& must_be_unique);

}  // namespace ql::install
