/*
 * Gathers the areas' rows on first use into one name-sorted vector that lives until the process
 * ends, and looks rows up by binary search.
 */
#include "commands/command_table.hpp"

#include <algorithm>
#include <vector>

namespace ql::commands {

std::span<const CommandRow> command_table() {
  static const std::vector<CommandRow> table = [] {
    Registry registry;
    register_core_commands(registry);
    register_auth_commands(registry);
    register_account_commands(registry);
    register_servers_commands(registry);
    register_notices_commands(registry);
    register_install_commands(registry);
    register_game_install_commands(registry);
    register_updates_commands(registry);
    register_provenance_commands(registry);
    register_launch_commands(registry);
    register_logs_commands(registry);
    register_coop_commands(registry);
    register_realm_commands(registry);
    auto rows = std::move(registry).take();
    // find_command searches by this same projection, so an unsorted table would make it miss
    // existing rows.
    std::ranges::sort(rows, {}, &CommandRow::name);
    return rows;
  }();
  return table;
}

const CommandRow* find_command(std::span<const CommandRow> table, std::string_view name) {
  auto it = std::ranges::lower_bound(table, name, {}, &CommandRow::name);
  // lower_bound gives the first name not less than the wanted one, so a mere prefix can land on a
  // longer name.
  if (it == table.end() || it->name != name) return nullptr;
  return &*it;
}

}  // namespace ql::commands
