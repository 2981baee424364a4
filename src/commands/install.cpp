// Per-server installation commands: where a server's game is installed and whether it is ready.
#include <optional>
#include <string>
#include <tuple>

#include "commands/command_table.hpp"
#include "commands/lost_sentences.hpp"
#include "commands/shared_args.hpp"

namespace ql::commands {
namespace {

struct PickInstallPathArgs {
  std::optional<std::string> server_id;
  std::optional<bool> own_folder;
  std::optional<std::string> title;  // of the folder dialog
  static constexpr auto fields() {
    return std::tuple{arg("serverId", &PickInstallPathArgs::server_id),
                      arg("ownFolder", &PickInstallPathArgs::own_folder),
                      arg("title", &PickInstallPathArgs::title)};
  }
};

}  // namespace

void register_install_commands(Registry& r) {
  using enum Owner;
  r.add(async_command<ServerScopeArgs>("get_install_status", install, kInstallLost));
  r.add(async_command<PickInstallPathArgs>("pick_install_path", install, kInstallLost));
}

}  // namespace ql::commands
