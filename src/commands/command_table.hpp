// The command table: the rows of every area, sorted by name.
#pragma once

#include <span>
#include <string_view>

#include "commands/command_row.hpp"

namespace ql::commands {

// The 78 commands the web UI can call.
std::span<const CommandRow> command_table();

// The row of `name` (exact match) in a table sorted by name, or null.
const CommandRow* find_command(std::span<const CommandRow> table, std::string_view name);

// Each area adds its rows (src/commands/<area>.cpp).
void register_core_commands(Registry& registry);
void register_auth_commands(Registry& registry);
void register_account_commands(Registry& registry);
void register_servers_commands(Registry& registry);
void register_notices_commands(Registry& registry);
void register_install_commands(Registry& registry);
void register_game_install_commands(Registry& registry);
void register_updates_commands(Registry& registry);
void register_provenance_commands(Registry& registry);
void register_launch_commands(Registry& registry);
void register_logs_commands(Registry& registry);
void register_coop_commands(Registry& registry);
void register_realm_commands(Registry& registry);

}  // namespace ql::commands
