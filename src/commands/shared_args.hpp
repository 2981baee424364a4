// Argument structs that commands of more than one area read.
#pragma once

#include <optional>
#include <string>
#include <tuple>

#include "commands/arguments.hpp"

namespace ql::commands {

// The server a command is about; the selected one when absent.
struct ServerScopeArgs {
  std::optional<std::string> server_id;
  static constexpr auto fields() {
    return std::tuple{arg("serverId", &ServerScopeArgs::server_id)};
  }
};

// The code and state that a Google sign-in or link hands back.
struct GoogleCallbackArgs {
  std::string code;
  std::string state;
  static constexpr auto fields() {
    return std::tuple{arg("code", &GoogleCallbackArgs::code),
                      arg("state", &GoogleCallbackArgs::state)};
  }
};

}  // namespace ql::commands
