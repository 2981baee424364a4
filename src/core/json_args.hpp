// Strict readers of single argument values from a JSON call: a string, a boolean, an unsigned
// 32-bit integer or an object, each without conversion. A mismatch gives the text the web UI
// sees after "invalid args `<key>` for command `<name>`: ", for example
// "invalid type: integer `5`, expected a string".
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ql::core {

// How a mismatch text names a JSON value: null, boolean `true`, integer `5`,
// floating point `4.5`, string "x", sequence, map.
std::string describe_json_value(const nlohmann::json& value);

[[nodiscard]] std::expected<std::string, std::string> read_json_string(const nlohmann::json& value);
[[nodiscard]] std::expected<bool, std::string> read_json_boolean(const nlohmann::json& value);
// Integers only; a negative or too large one is "invalid value: integer `-1`, expected u32".
[[nodiscard]] std::expected<std::uint32_t, std::string> read_json_u32(const nlohmann::json& value);
// Any JSON object, handed back as it is; `type_name` names the expected struct in the text
// ("invalid type: null, expected struct NewServer").
[[nodiscard]] std::expected<nlohmann::json, std::string> read_json_object(
    const nlohmann::json& value, std::string_view type_name);

}  // namespace ql::core
