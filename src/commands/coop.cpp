// Co-op commands: the player's hosting settings.
#include "commands/command_table.hpp"

namespace ql::commands {

void register_coop_commands(Registry& r) {
  r.add(sync_command("native_get_p2p_host_settings", Owner::coop));
}

}  // namespace ql::commands
