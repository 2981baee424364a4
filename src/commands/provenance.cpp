// Provenance: the installed builds compared with the published checksums.
#include "commands/command_table.hpp"
#include "commands/lost_sentences.hpp"

namespace ql::commands {

void register_provenance_commands(Registry& r) {
  // The closest family of this check is the installation check.
  r.add(async_command("check_public_builds", Owner::runtime, kInstallLost));
}

}  // namespace ql::commands
