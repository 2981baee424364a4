// Co-op commands: the player's hosting settings.
#include "commands/command_table.hpp"
#include "coop/coop_owner.hpp"
#include "coop/host_settings_view.hpp"

namespace ql::commands {
namespace {

// Whether this PC takes part in co-op, from memory only; it never fails.
Reply native_get_p2p_host_settings(const Context& context, const NoArgs&) {
  const auto view =
      coop::write_host_settings_view(coop::p2p_host_status(context.coop.host_status()));
  return nlohmann::json::parse(view.dump());
}

}  // namespace

void register_coop_commands(Registry& r) {
  r.add(sync_command("native_get_p2p_host_settings", Owner::coop, native_get_p2p_host_settings));
}

}  // namespace ql::commands
