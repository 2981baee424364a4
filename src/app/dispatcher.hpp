// The one door from the web UI into the native side: matches a command name against the command
// table, reads its arguments and runs it synchronously or as a task, answering exactly once.
#pragma once

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/command.hpp"
#include "commands/command_row.hpp"

namespace ql::app {

// A call as the shell hands it over. `respond` is called exactly once: with the command's JSON
// result, or with the failure string.
struct Invocation {
  std::string name;
  nlohmann::json args = nlohmann::json::object();
  bool bytes_payload = false;  // the page sent raw bytes instead of a JSON object
  std::function<void(std::expected<nlohmann::json, std::string>)> respond;
};

// Returns false (declined) when the name is not in the table; the shell then answers
// "Command <name> not found". Synchronous commands have answered when this returns;
// asynchronous ones have only been started. Tests may hand in their own table (sorted by name,
// living as long as the calls it starts).
bool dispatch_command(const commands::Context& context, Invocation invocation);
bool dispatch_command(const commands::Context& context, Invocation invocation,
                      std::span<const commands::CommandRow> table);

// The text the shell answers for a declined name.
std::string command_not_found(std::string_view name);

}  // namespace ql::app
