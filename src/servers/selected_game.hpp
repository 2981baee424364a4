// What the setup hook asks of the server list: the selected server's resolved game executable.
#pragma once

#include <filesystem>
#include <optional>

namespace ql::servers {

class SelectedGame {
 public:
  virtual ~SelectedGame() = default;
  // The selected server's game executable, or none while no game is installed or located.
  virtual std::optional<std::filesystem::path> selected_game_exe() = 0;
};

}  // namespace ql::servers
