// Commands of the application core.
#include "commands/handlers.hpp"
#include "core/ui_locale.hpp"

namespace ql::commands {
namespace {

app::Reply set_ui_locale(app::App app, const app::Args& args) {
  core::apply_ui_locale(app.state->ui_locale, args.string("locale"));
  return nullptr;
}

app::Reply cancel_launcher_handoff(app::App app, const app::Args&) {
  app.state->handoff_pending.exchange(false);
  return nullptr;
}

}  // namespace

void bind_core_commands(HandlerMap& map) {
  map.emplace("set_ui_locale", app::Handler{.sync = set_ui_locale});
  map.emplace("cancel_launcher_handoff", app::Handler{.sync = cancel_launcher_handoff});
}

}  // namespace ql::commands
