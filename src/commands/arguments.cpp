/*
 * Looks up one argument in the page's payload and words the refusals. Converting the value is left
 * to read_field, which sends its conversion failures through invalid_args too. The pointer handed
 * back leads into the payload's own JSON, so it must not outlive that JSON.
 */
#include "commands/arguments.hpp"

#include <fmt/format.h>

namespace ql::commands::detail {
namespace {

bool is_required(ArgKind kind) {
  return kind == ArgKind::string || kind == ArgKind::boolean || kind == ArgKind::record;
}

}  // namespace

std::string invalid_args(std::string_view key, std::string_view command, std::string_view why) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, why);
}

std::expected<const nlohmann::json*, std::string> locate(std::string_view command,
                                                         const ArgSpec& spec,
                                                         const Payload& payload) {
  if (payload.bytes) {
    return std::unexpected(invalid_args(
        spec.key, command,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                    command, spec.key)));
  }
  const nlohmann::json* value = nullptr;
  if (payload.args.is_object()) {
    auto it = payload.args.find(spec.key);
    if (it != payload.args.end()) value = &*it;
  }
  // A payload that is not an object ends here as an absent value. A key holding JSON null counts
  // as present, and read_field decides what null means.
  if (value == nullptr && is_required(spec.kind)) {
    return std::unexpected(invalid_args(
        spec.key, command, fmt::format("command {} missing required key {}", command, spec.key)));
  }
  return value;
}

}  // namespace ql::commands::detail
