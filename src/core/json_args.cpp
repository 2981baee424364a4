/*
 * Checks one JSON value against the type a command expects and returns either a copy of it or a
 * sentence saying what was wrong. The readers test the stored type first and word a failure
 * through the helpers below, which name the value found with describe_json_value.
 */
#include "core/json_args.hpp"

#include <limits>

#include "core/echo_prefix.hpp"

namespace ql::core {
namespace {

std::unexpected<std::string> wrong_type(const nlohmann::json& value, std::string_view expected) {
  return std::unexpected("invalid type: " + describe_json_value(value) + ", expected " +
                         std::string(expected));
}

// A template, so that negative signed values and large unsigned ones both print as they are.
template <class Integer>
std::unexpected<std::string> out_of_range(Integer n) {
  return std::unexpected("invalid value: integer `" + std::to_string(n) + "`, expected u32");
}

}  // namespace

std::string describe_json_value(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case nlohmann::json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    // The text is cut first and then dumped as JSON, which adds the quotes and escapes. The
    // replace handler keeps invalid UTF-8 from throwing while an error is being worded.
    case nlohmann::json::value_t::string:
      return "string " + nlohmann::json(echo_prefix(value.get_ref<const std::string&>()))
                             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    case nlohmann::json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

std::expected<std::string, std::string> read_json_string(const nlohmann::json& value) {
  if (!value.is_string()) return wrong_type(value, "a string");
  return value.get<std::string>();
}

std::expected<bool, std::string> read_json_boolean(const nlohmann::json& value) {
  if (!value.is_boolean()) return wrong_type(value, "a boolean");
  return value.get<bool>();
}

std::expected<std::uint32_t, std::string> read_json_u32(const nlohmann::json& value) {
  if (!value.is_number_integer()) return wrong_type(value, "u32");
  // JSON integers are stored signed unless they only fit unsigned.
  if (!value.is_number_unsigned() && value.get<std::int64_t>() < 0) {
    // Tested before the unsigned read below, where -1 would wrap round to 18446744073709551615 and
    // be reported as that.
    return out_of_range(value.get<std::int64_t>());
  }
  const auto n = value.get<std::uint64_t>();
  // 4294967295 still passes; 4294967296 is refused, not truncated to 0.
  if (n > std::numeric_limits<std::uint32_t>::max()) return out_of_range(n);
  return static_cast<std::uint32_t>(n);
}

std::expected<nlohmann::json, std::string> read_json_object(const nlohmann::json& value,
                                                            std::string_view type_name) {
  // The type name only serves the text; the object's members are not checked here.
  if (!value.is_object()) return wrong_type(value, "struct " + std::string(type_name));
  return value;
}

}  // namespace ql::core
