// The launcher notices shown above the server list.
#include "commands/command_table.hpp"
#include "commands/lost_sentences.hpp"

namespace ql::commands {

void register_notices_commands(Registry& r) {
  // A lost task answers the sign-in commands' sentence.
  r.add(async_command("native_launcher_notices", Owner::servers, kAuthLost));
}

}  // namespace ql::commands
