// Game installation commands: choosing the folder, starting, pausing and repairing the
// installation, and the progress the page polls.
#include <optional>
#include <string>
#include <tuple>

#include "commands/command_table.hpp"
#include "commands/lost_sentences.hpp"

namespace ql::commands {
namespace {

struct ChooseFolderArgs {
  std::optional<std::string> title;  // of the folder dialog
  static constexpr auto fields() { return std::tuple{arg("title", &ChooseFolderArgs::title)}; }
};

struct StartArgs {
  std::string game_dir;
  static constexpr auto fields() { return std::tuple{arg("gameDir", &StartArgs::game_dir)}; }
};

}  // namespace

void register_game_install_commands(Registry& r) {
  using enum Owner;
  r.add(async_command<ChooseFolderArgs>("game_install_choose_folder", install, kInstallLost));
  r.add(async_command("game_install_overview", install, kInstallLost));
  r.add(sync_command("game_install_pause", install));
  r.add(async_command("game_install_repair", install, kInstallLost));
  r.add(sync_command("game_install_snapshot", install));
  r.add(async_command<StartArgs>("game_install_start", install, kInstallLost));
}

}  // namespace ql::commands
