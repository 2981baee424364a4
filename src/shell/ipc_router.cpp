/*
 * Puts the access check ahead of the name lookup, so a name that is not granted is refused whether
 * or not it exists. Granted plugin names are then found in the map that add_operation fills, and
 * other names go to the dispatcher. The map has no lock, so registration must end before other
 * threads send calls.
 */
#include "shell/ipc_router.hpp"

#include <atomic>
#include <memory>

#include "core/echo_prefix.hpp"

namespace ql::shell {
namespace {

// A responder that passes on the first answer only.
Responder answer_once(Responder respond) {
  // Copies of the responder share this flag, and exchange shows false to one caller only, even
  // when threads race.
  auto state = std::make_shared<std::pair<std::atomic<bool>, Responder>>(false, std::move(respond));
  return [state](Outcome outcome) {
    if (!state->first.exchange(true)) state->second(std::move(outcome));
  };
}

}  // namespace

void IpcRouter::add_operation(std::string_view plugin, std::string_view op, PluginOperation body) {
  operations_[std::string(plugin) + "|" + std::string(op)] = std::move(body);
}

void IpcRouter::handle(const std::string& name, nlohmann::json args, bool bytes,
                       std::string_view window_label, const config::CallOrigin& origin,
                       Responder respond) const {
  const auto entries = config::authorize_ui_call(table_, name, window_label, window_label, origin);
  if (!entries) {
    respond(std::unexpected(config::command_not_allowed(core::echo_prefix(name))));
    return;
  }
  if (name.starts_with("plugin:")) {
    const std::string_view full = std::string_view(name).substr(7);
    // In "plugin:window|minimize", op is "minimize"; without a bar the lookup fails, as each key
    // holds one.
    const auto bar = full.find('|');
    const std::string_view op = bar == std::string_view::npos ? full : full.substr(bar + 1);
    const auto it = operations_.find(full);
    if (it == operations_.end()) {
      respond(std::unexpected("Command " + core::echo_prefix(op) + " not found"));
      return;
    }
    if (!args.is_object()) args = nlohmann::json::object();
    // A failing operation still answers, and its exception ends here.
    Responder once = answer_once(std::move(respond));
    try {
      // Both references end with this call, so an operation that answers later must copy what it
      // needs.
      it->second(PluginCall{args, *entries}, once);
    } catch (const std::exception& e) {
      once(std::unexpected("Command " + std::string(op) + " failed: " + e.what()));
    }
    return;
  }
  // The dispatcher answers every name it takes; a declined name is answered here.
  auto shared = std::make_shared<Responder>(std::move(respond));
  // A dispatcher that returns false must not have answered, since nothing drops a second answer on
  // this path.
  if (!dispatch_(name, std::move(args), bytes, [shared](Outcome o) { (*shared)(std::move(o)); }))
    (*shared)(std::unexpected("Command " + core::echo_prefix(name) + " not found"));
}

}  // namespace ql::shell
