// The shell's IPC gate and router: every call of the web UI passes the access table first; a
// granted plugin operation ("plugin:<plugin>|<op>") goes to its plugin, an application command
// to the command dispatcher. Refusals and unknown names are answered with the shell's texts.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/ui_access.hpp"

namespace ql::shell {

using Outcome = std::expected<nlohmann::json, std::string>;
using Responder = std::function<void(Outcome)>;

struct PluginCall {
  const nlohmann::json& args;
  const std::vector<config::GrantEntry>& entries;  // the grant entries that let it through
};
using PluginOperation = std::function<void(const PluginCall& call, Responder respond)>;

// Hands an application command to the dispatcher; false when no command bears the name.
using CommandDispatch =
    std::function<bool(std::string name, nlohmann::json args, bool bytes, Responder respond)>;

class IpcRouter {
 public:
  IpcRouter(const config::UiAccessTable& table, CommandDispatch dispatch)
      : table_(table), dispatch_(std::move(dispatch)) {}

  // Registers `op` of `plugin` ("window", "minimize").
  void add_operation(std::string_view plugin, std::string_view op, PluginOperation body);

  // Judges and routes one call; `respond` is called exactly once (perhaps later, from another
  // thread, for an asynchronous command).
  void handle(const std::string& name, nlohmann::json args, bool bytes,
              std::string_view window_label, const config::CallOrigin& origin,
              Responder respond) const;

 private:
  const config::UiAccessTable& table_;
  CommandDispatch dispatch_;
  std::map<std::string, PluginOperation, std::less<>> operations_;  // "plugin|op"
};

}  // namespace ql::shell
