/*
 * Checks that a command's record argument is a JSON object and hands on a copy of it inside
 * `std::any`; the named readers differ just in the record name they put into the error text.
 */
#include "app/records.hpp"

#include <fmt/format.h>

namespace ql::app {
namespace {

std::expected<std::any, std::string> read_object(const nlohmann::json& value,
                                                 std::string_view record) {
  if (!value.is_object()) {
    return std::unexpected(
        fmt::format("invalid type: {}, expected struct {}", describe_json_value(value), record));
  }
  // The `any` holds an `nlohmann::json`, so a consumer has to cast to that type and check the
  // fields itself.
  return std::any(value);
}

}  // namespace

std::string describe_json_value(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    // Parsed non-negative numbers arrive as unsigned, so values above the signed 64-bit maximum
    // still print correctly.
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    // `dump()` keeps the JSON spelling, so 4.0 stays `4.0` and is not mistaken for an integer.
    case nlohmann::json::value_t::number_float:
      return fmt::format("floating point `{}`", value.dump());
    case nlohmann::json::value_t::string:
      return fmt::format("string {}", value.dump());
    case nlohmann::json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

std::expected<std::any, std::string> read_new_server(const nlohmann::json& value) {
  return read_object(value, "NewServer");
}
std::expected<std::any, std::string> read_realm_host_options(const nlohmann::json& value) {
  return read_object(value, "RealmHostOptions");
}
std::expected<std::any, std::string> read_native_consent_input(const nlohmann::json& value) {
  return read_object(value, "NativeConsentInput");
}

}  // namespace ql::app
