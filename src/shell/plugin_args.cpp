/*
 * Looks up one argument of a plugin operation in its JSON, checks its type and wraps any complaint
 * in a shared error sentence. The public readers differ only in the check they pass to the `read`
 * template, which does the lookup through `find` and adds the operation and key to the reason that
 * the check returned.
 */
#include "shell/plugin_args.hpp"

#include <limits>

#include "core/json_args.hpp"

namespace ql::shell {
namespace {

std::string invalid(std::string_view op, std::string_view key, std::string_view why) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(op) +
         "`: " + std::string(why);
}

// The value under `key`; none when it is missing or null.
const nlohmann::json* find(const nlohmann::json& args, std::string_view key) {
  // Arguments that are no object at all, such as null, count as having no keys, so each argument
  // reads as missing rather than wrong.
  if (!args.is_object()) return nullptr;
  const auto it = args.find(key);
  return it == args.end() || it->is_null() ? nullptr : &*it;
}

template <class T, class Reader>
[[nodiscard]] PluginArg<T> read(const nlohmann::json& args, std::string_view op,
                                std::string_view key, Reader reader) {
  const nlohmann::json* value = find(args, key);
  // Absence is a success holding an empty optional; only a present value of the wrong kind becomes
  // an error.
  if (!value) return std::optional<T>();
  std::expected<T, std::string> read = reader(*value);
  if (!read) return std::unexpected(invalid(op, key, read.error()));
  return std::optional<T>(std::move(*read));
}

// Returning the bare std::unexpected lets readers of different value types share this, since it
// converts to each one's std::expected.
std::unexpected<std::string> wrong_type(const nlohmann::json& value, std::string_view expected) {
  return std::unexpected("invalid type: " + core::describe_json_value(value) + ", expected " +
                         std::string(expected));
}

}  // namespace

PluginArg<std::string> read_plugin_string(const nlohmann::json& args, std::string_view op,
                                          std::string_view key) {
  return read<std::string>(args, op, key, core::read_json_string);
}

PluginArg<bool> read_plugin_boolean(const nlohmann::json& args, std::string_view op,
                                    std::string_view key) {
  return read<bool>(args, op, key, core::read_json_boolean);
}

PluginArg<double> read_plugin_number(const nlohmann::json& args, std::string_view op,
                                     std::string_view key) {
  return read<double>(args, op, key,
                      [](const nlohmann::json& value) -> std::expected<double, std::string> {
                        if (!value.is_number()) return wrong_type(value, "f64");
                        return value.get<double>();
                      });
}

PluginArg<std::int32_t> read_plugin_i32(const nlohmann::json& args, std::string_view op,
                                        std::string_view key) {
  return read<std::int32_t>(
      args, op, key, [](const nlohmann::json& value) -> std::expected<std::int32_t, std::string> {
        // A number stored as floating point is refused even when whole, so 3.0 fails here while 3
        // passes.
        if (!value.is_number_integer()) return wrong_type(value, "i32");
        constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
        constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
        // The unsigned case is compared as unsigned first: 18446744073709551615 read as int64
        // would turn into -1 and pass the range check. 2147483648 is refused as one above kMax.
        if (value.is_number_unsigned()
                ? value.get<std::uint64_t>() > std::uint64_t{kMax}
                : value.get<std::int64_t>() < kMin || value.get<std::int64_t>() > kMax)
          return std::unexpected("invalid value: integer `" + value.dump() + "`, expected i32");
        return static_cast<std::int32_t>(value.get<std::int64_t>());
      });
}

std::string missing_plugin_arg(std::string_view op, std::string_view key) {
  return invalid(op, key,
                 "command " + std::string(op) + " missing required key " + std::string(key));
}

}  // namespace ql::shell
