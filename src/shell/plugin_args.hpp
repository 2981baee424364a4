// Strict readers of a plugin operation's arguments, with the texts the commands use for a
// mismatch: "invalid args `<key>` for command `<op>`: <why>". A missing key (or null) gives
// none, so that each operation keeps its own default; nothing is converted.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ql::shell {

template <class T>
using PluginArg = std::expected<std::optional<T>, std::string>;

[[nodiscard]] PluginArg<std::string> read_plugin_string(const nlohmann::json& args,
                                                        std::string_view op, std::string_view key);
[[nodiscard]] PluginArg<bool> read_plugin_boolean(const nlohmann::json& args, std::string_view op,
                                                  std::string_view key);
// Any JSON number.
[[nodiscard]] PluginArg<double> read_plugin_number(const nlohmann::json& args, std::string_view op,
                                                   std::string_view key);
// A signed 32-bit integer.
[[nodiscard]] PluginArg<std::int32_t> read_plugin_i32(const nlohmann::json& args,
                                                      std::string_view op, std::string_view key);

// The text of a required key that is missing.
std::string missing_plugin_arg(std::string_view op, std::string_view key);

}  // namespace ql::shell
