// What the installation commands' blocking jobs answer, and how it becomes a command's reply.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "commands/command.hpp"

namespace ql::commands {

// A record (members in their written order), null, or one sentence.
using InstallAnswer = std::expected<nlohmann::ordered_json, std::string>;

inline nlohmann::json plain_json(const nlohmann::ordered_json& value) {
  return nlohmann::json::parse(value.dump());
}

// A blocking job that ended without an answer gives the family's lost sentence.
[[nodiscard]] inline Reply install_reply(std::optional<InstallAnswer> answer) {
  if (!answer) return job_lost();
  if (!*answer) return fail(std::move(answer->error()));
  return plain_json(**answer);
}

}  // namespace ql::commands
