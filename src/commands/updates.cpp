// Runtime file updates: checking, installing and verifying a channel's runtime files, and why the
// launcher's own update is held back.
#include <string>
#include <tuple>

#include "commands/command_table.hpp"

namespace ql::commands {
namespace {

// These commands begin with their account step, whose sentence covers the whole task.
constexpr std::string_view kAccountStepLost = "The account session task stopped unexpectedly.";

struct ChannelArgs {
  std::string channel;
  static constexpr auto fields() { return std::tuple{arg("channel", &ChannelArgs::channel)}; }
};

}  // namespace

void register_updates_commands(Registry& r) {
  using enum Owner;
  r.add(async_command<ChannelArgs>("check_runtime_update", runtime, kAccountStepLost));
  r.add(async_command<ChannelArgs>("install_runtime_update", runtime, kAccountStepLost));
  r.add(sync_command("launcher_update_hold_reason", runtime));
  r.add(async_command<ChannelArgs>("verify_installed_runtime", runtime, kAccountStepLost));
}

}  // namespace ql::commands
