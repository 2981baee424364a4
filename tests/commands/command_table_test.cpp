/*
 * Holds the command table to a JSON contract file and to its own rules. contract_row turns a
 * CommandRow into the JSON form of a contract entry, with kind_name and owner_name supplying the
 * enum spellings, and the first test compares rows and file by position. The other tests read the
 * table directly for sort order and lookup, bound bodies, synchronous rows and passage through the
 * UI access gate. The counts and name lists are exact, so adding a command means changing the
 * table, the contract file and the matching expectations together.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "commands/command_table.hpp"
#include "config/ui_access.hpp"

namespace {

using nlohmann::json;
using ql::commands::ArgKind;
using ql::commands::CommandRow;
using ql::commands::Owner;

// The spellings are compared with the contract file, so renaming an enumerator must not change
// them. Without a default case, a compiler that checks switches over enums can point out a new
// kind that has no spelling yet.
std::string kind_name(ArgKind kind) {
  switch (kind) {
    case ArgKind::string:
      return "string";
    case ArgKind::optional_string:
      return "optional_string";
    case ArgKind::boolean:
      return "boolean";
    case ArgKind::optional_boolean:
      return "optional_boolean";
    case ArgKind::optional_u32:
      return "optional_u32";
    case ArgKind::record:
      return "record";
    case ArgKind::optional_record:
      return "optional_record";
  }
  // Reached just for a value outside the cases above; the mark then shows up in the row comparison
  // instead of passing for a real kind.
  return "?";
}

std::string owner_name(Owner owner) {
  switch (owner) {
    case Owner::core:
      return "core";
    case Owner::accounts:
      return "accounts";
    case Owner::servers:
      return "servers";
    case Owner::install:
      return "install";
    case Owner::runtime:
      return "runtime";
    case Owner::launch:
      return "launch";
    case Owner::coop:
      return "coop";
    case Owner::realm:
      return "realm";
  }
  return "?";
}

// A row in the shape of the shared contract's "commands" entries.
json contract_row(const CommandRow& row) {
  // Starts as an empty array because a default json is null, and a row without arguments has to
  // come out as an empty list.
  json args = json::array();
  for (const auto& a : row.args) {
    json arg = {{"key", a.key}, {"kind", kind_name(a.kind)}};
    // The comparison is exact, so an empty record name must leave the key out and not write an
    // empty string. A plain string argument has two keys, a record argument three.
    if (!a.record.empty()) arg["record"] = a.record;
    args.push_back(std::move(arg));
  }
  json out = {{"name", row.name}, {"owner", owner_name(row.owner)}, {"sync", row.sync}};
  out["args"] = std::move(args);
  // Synchronous rows get no such key at all; the table leaves their sentence empty, as a later
  // test checks.
  if (!row.sync) out["lostSentence"] = row.lost_sentence;
  return out;
}

// A file that cannot be opened is first reported with its path; parsing the failed stream then
// throws, which ends the calling test. at() also throws if the key is absent. The entry is copied
// out before the parsed document goes away.
json contract_commands() {
  std::ifstream file(QL_COMMAND_CONTRACT);
  EXPECT_TRUE(file) << QL_COMMAND_CONTRACT;
  return json::parse(file).at("commands");
}

// The web UI's tests read the same file, so a name or argument key that one side has and the
// other does not fails on both sides.
TEST(CommandTable, EqualsTheSharedContractRowForRow) {
  const auto table = ql::commands::command_table();
  const json expected = contract_commands();
  // Pins the number of commands, so that a row dropped from the table and the contract alike is
  // still noticed.
  ASSERT_EQ(table.size(), 78u);
  // Has to stop the test on a difference, because the loop indexes both sides with the same i.
  ASSERT_EQ(expected.size(), table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    // Array order counts and object key order does not, so rows and their arguments must stand in
    // the contract's order.
    EXPECT_EQ(contract_row(table[i]), expected[i]) << "row " << i;
  }
}

TEST(CommandTable, IsSortedWithOneRowPerNameAndFindsExactNamesOnly) {
  const auto table = ql::commands::command_table();
  // Strictly ascending: sorted, and no name twice.
  EXPECT_EQ(std::ranges::adjacent_find(table, std::ranges::greater_equal{}, &CommandRow::name),
            table.end());
  // Compares addresses: the lookup must return the row inside the table it was given, not a copy.
  for (const auto& row : table) EXPECT_EQ(ql::commands::find_command(table, row.name), &row);
  // Near misses and outsiders: another letter case, a trailing space, a prefix of native_login,
  // the empty name and names that no row has.
  for (const char* name : {"native_Login", "native_login ", "native_log", "", "zzz", "aaa"}) {
    EXPECT_EQ(ql::commands::find_command(table, name), nullptr) << name;
  }
}

// The rows without a body answer "not available"; only these commands have one so far.
TEST(CommandTable, BodiesAreBoundForExactlyTheBuiltCommands) {
  // Holds views of the row names, not copies, so the text behind them has to outlive the loop over
  // the table.
  std::set<std::string_view> bound;
  for (const auto& row : ql::commands::command_table()) {
    if (row.has_body) bound.insert(row.name);
    // Applies to rows with and without a body: a synchronous row has an empty sentence, and any
    // other row must have one.
    EXPECT_EQ(row.lost_sentence.empty(), row.sync) << row.name;
  }
  // Compared as sets, so the order of this list has no meaning, but a difference either way fails:
  // a newly bound command has to be added here, and one that loses its body removed.
  EXPECT_EQ(bound, (std::set<std::string_view>{"set_ui_locale",
                                               "cancel_launcher_handoff",
                                               "native_forget_session",
                                               "native_accept_consent",
                                               "native_cancel_deletion",
                                               "native_consent_status",
                                               "native_deletion_status",
                                               "native_request_deletion",
                                               "native_check_username",
                                               "native_set_username",
                                               "native_refresh_account",
                                               "native_forgot_password",
                                               "native_get_policy",
                                               "native_get_server_status",
                                               "native_login",
                                               "native_logout",
                                               "native_official_play",
                                               "native_register",
                                               "native_resend_email_code",
                                               "native_reset_password",
                                               "native_restore_session",
                                               "native_sign_in_providers",
                                               "native_verify_email",
                                               "is_game_running",
                                               "secure_launch",
                                               "game_install_choose_folder",
                                               "game_install_overview",
                                               "game_install_pause",
                                               "game_install_repair",
                                               "game_install_snapshot",
                                               "game_install_start",
                                               "get_install_status",
                                               "pick_install_path",
                                               "prepare_launcher_handoff",
                                               "native_get_log_paths",
                                               "native_open_log_folder",
                                               "native_recent_sessions",
                                               "native_upload_last_session",
                                               "native_get_p2p_host_settings",
                                               "acknowledge_local_server",
                                               "add_server",
                                               "list_servers",
                                               "remove_server",
                                               "select_server",
                                               "set_server_game_exe",
                                               "use_official_install",
                                               "native_launcher_notices",
                                               "realm_lookup",
                                               "set_realm_host_key",
                                               "game_install_choose_folder",
                                               "game_install_overview",
                                               "game_install_pause",
                                               "game_install_repair",
                                               "game_install_snapshot",
                                               "game_install_start",
                                               "get_install_status",
                                               "pick_install_path",
                                               "check_runtime_update",
                                               "install_runtime_update",
                                               "launcher_update_hold_reason",
                                               "verify_installed_runtime",
                                               "native_cancel_google",
                                               "native_start_google_login",
                                               "native_google_complete",
                                               "native_start_google_link",
                                               "native_complete_google_link",
                                               "native_start_discord_login",
                                               "native_discord_complete",
                                               "native_start_discord_link",
                                               "native_start_google_unlink",
                                               "native_start_discord_unlink",
                                               "native_confirm_google_unlink",
                                               "native_confirm_discord_unlink",
                                               "check_public_builds"}));
}

TEST(CommandTable, ExactlyTheNineSynchronousCommandsRunOnTheCallingThread) {
  std::set<std::string_view> sync;
  for (const auto& row : ql::commands::command_table()) {
    if (row.sync) sync.insert(row.name);
  }
  // A command moved on or off the calling thread fails here and in the contract comparison, which
  // carries the same flag.
  EXPECT_EQ(sync,
            (std::set<std::string_view>{
                "set_ui_locale", "cancel_launcher_handoff", "native_cancel_google",
                "game_install_pause", "game_install_snapshot", "launcher_update_hold_reason",
                "native_get_log_paths", "native_open_log_folder", "native_get_p2p_host_settings"}));
}

// The IPC grant lists no application command: every row passes the gate from the application's
// own content in window "main", and none from a page elsewhere, with no edit to the grant.
TEST(CommandTable, EveryCommandPassesTheGateFromTheOwnContentOnly) {
  const auto gate = ql::config::build_ui_access_table();
  for (const auto& row : ql::commands::command_table()) {
    // The empty last argument stands for the own content. Both calls pass the same name and the
    // same window labels, so the origin alone decides between the two results.
    EXPECT_TRUE(ql::config::authorize_ui_call(gate, row.name, "main", "main", {}).has_value())
        << row.name;
    EXPECT_FALSE(ql::config::authorize_ui_call(gate, row.name, "main", "main",
                                               {false, "https://evil.example/"})
                     .has_value())
        << row.name;
  }
}

}  // namespace
