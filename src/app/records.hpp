// Readers of the record arguments. Each record belongs to the subsystem that owns its command;
// until that subsystem is built, its reader only requires a JSON object and hands it on.
#pragma once

#include <any>
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace ql::app {

std::expected<std::any, std::string> read_new_server(const nlohmann::json& value);
std::expected<std::any, std::string> read_realm_host_options(const nlohmann::json& value);
std::expected<std::any, std::string> read_native_consent_input(const nlohmann::json& value);

// How the argument readers name a JSON value in a type-mismatch text:
// null, boolean `true`, integer `5`, floating point `4.5`, string "x", sequence, map.
std::string describe_json_value(const nlohmann::json& value);

}  // namespace ql::app
