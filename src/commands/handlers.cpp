/*
 * Builds the map from name to handler once, on the first lookup, and answers unknown names with an
 * empty handler.
 */
#include "commands/handlers.hpp"

namespace ql::commands {
namespace {

const HandlerMap& handlers() {
  static const HandlerMap map = [] {
    HandlerMap m;
    bind_core_commands(m);
    return m;
  }();
  return map;
}

}  // namespace

app::Handler handler_for(std::string_view name) {
  auto it = handlers().find(name);
  return it == handlers().end() ? app::Handler{} : it->second;
}

}  // namespace ql::commands
