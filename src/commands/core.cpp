// Commands of the application core: the web UI's locale and the end of a launcher hand-off.
#include <string>
#include <tuple>

#include "commands/command_table.hpp"
#include "core/ui_locale.hpp"

namespace ql::commands {
namespace {

struct SetUiLocaleArgs {
  std::string locale;
  static constexpr auto fields() { return std::tuple{arg("locale", &SetUiLocaleArgs::locale)}; }
};

[[nodiscard]] Reply set_ui_locale(const Context& context, const SetUiLocaleArgs& args) {
  core::apply_ui_locale(context.state.ui_locale, args.locale);
  return nullptr;
}

[[nodiscard]] Reply cancel_launcher_handoff(const Context& context, const NoArgs&) {
  context.state.handoff_pending.exchange(false);
  return nullptr;
}

}  // namespace

void register_core_commands(Registry& r) {
  r.add(sync_command("set_ui_locale", Owner::core, set_ui_locale));
  r.add(sync_command("cancel_launcher_handoff", Owner::accounts, cancel_launcher_handoff));
}

}  // namespace ql::commands
