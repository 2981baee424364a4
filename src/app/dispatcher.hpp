// The one door from the web UI into the native side: matches a command name against the 78
// commands, reads its arguments and runs it synchronously or as a task, answering exactly once.
#pragma once

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "app/command.hpp"

namespace ql::app {

// One row of the command table.
struct CommandSpec {
  std::string_view name;
  std::vector<ArgSpec> args;  // in the order they are read; "app" is not listed
  bool sync = false;
  Owner owner = Owner::core;
  // The sentence answered when an asynchronous command's blocking job ends without a result.
  std::string_view lost_sentence;
};

// The 78 commands, sorted by name.
std::span<const CommandSpec> command_table();
const CommandSpec* find_command(std::string_view name);

// A call as the shell hands it over. `respond` is called exactly once: with the command's JSON
// result, or with the failure string.
struct Invocation {
  std::string name;
  nlohmann::json args = nlohmann::json::object();
  bool bytes_payload = false;  // the page sent raw bytes instead of a JSON object
  std::function<void(std::expected<nlohmann::json, std::string>)> respond;
};

// Finds the body of a command by name (an empty Handler when it has none yet).
using HandlerLookup = Handler (*)(std::string_view name);

// Returns false (declined) when the name is not one of the 78; the shell then answers
// "Command <name> not found". Synchronous commands have answered when this returns;
// asynchronous ones have only been started. Tests may hand in their own bodies.
bool dispatch_command(App app, Invocation invocation, HandlerLookup lookup);
bool dispatch_command(App app, Invocation invocation);

// The text the shell answers for a declined name.
std::string command_not_found(std::string_view name);

// Reads the arguments of `spec` from `invocation` in order; the first failure's text.
std::expected<Args, std::string> read_arguments(const CommandSpec& spec,
                                                const Invocation& invocation);

}  // namespace ql::app
