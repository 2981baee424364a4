// Game launch commands: the secure launch sequence and whether the game runs.
#include <string>
#include <tuple>

#include "commands/command_table.hpp"

namespace ql::commands {
namespace {

struct SecureLaunchArgs {
  std::string expected_channel;
  static constexpr auto fields() {
    return std::tuple{arg("expectedChannel", &SecureLaunchArgs::expected_channel)};
  }
};

}  // namespace

void register_launch_commands(Registry& r) {
  using enum Owner;
  r.add(async_command("is_game_running", launch, "The game status check stopped unexpectedly."));
  r.add(async_command<SecureLaunchArgs>("secure_launch", launch,
                                        "The secure launch task stopped unexpectedly."));
}

}  // namespace ql::commands
