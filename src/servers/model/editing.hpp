// The in-memory operations on a server list: cleaning a list just read, adding, removing and
// selecting servers, and the per-server settings with the rules on game folders. Each one
// changes the list in place and gives a result or one sentence; a refusal leaves the list as it
// was. None touches files, the network or the clock.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "servers/model/server_entry.hpp"

namespace ql::servers {

inline constexpr std::string_view kListFull =
    "The server list is full (32 servers). Remove one first.";
inline constexpr std::string_view kChooseKind = "Choose what kind of server to add.";
inline constexpr std::string_view kOfficialNothingToAdd =
    "The official server is built in; there is nothing to add.";
inline constexpr std::string_view kRealmHasNoAddress =
    "A Velmora realm uses the Velmora Games backend; it has no server address.";
inline constexpr std::string_view kLocalHasNoRealmName =
    "A local server is reached by its address, not a realm name.";
inline constexpr std::string_view kAddressListed = "That server address is already in your list.";
inline constexpr std::string_view kOfficialNotRemovable =
    "The official server is built in and cannot be removed.";
inline constexpr std::string_view kNotInList = "That server is not in your list.";
inline constexpr std::string_view kOfficialFolderSeparate =
    "The official server's folder is saved separately.";
inline constexpr std::string_view kLocalOnOfficialFolder =
    "That is the official server's Quellmark folder (or a folder inside or around it). Give a "
    "local server its own separate copy of the game, so the official install is never touched.";
inline constexpr std::string_view kOnlyRealmHasHost = "Only a Velmora realm has a host to confirm.";
inline constexpr std::string_view kOnlyRealmUsesOfficial =
    "Only a Velmora realm can use the official install. A local server keeps its own folder.";

// "The realm <name> is already in your list."
std::string realm_listed_sentence(std::string_view realm_name);
// "A server called "<name>" is already in your list. Choose another name."
std::string name_listed_sentence(std::string_view name);
// "That folder already belongs to "<name>" (or overlaps it). ..."
std::string folder_taken_sentence(std::string_view name);

ServerList normalize_server_list(const std::optional<std::string>& selected_id,
                                 std::vector<ServerEntry> servers);

[[nodiscard]] std::expected<ServerEntry, std::string> add_server_entry(ServerList& list,
                                                                       const NewServer& server,
                                                                       std::string id);
[[nodiscard]] std::expected<ServerEntry, std::string> remove_server_entry(ServerList& list,
                                                                          std::string_view id);
[[nodiscard]] std::expected<void, std::string> select_server_entry(ServerList& list,
                                                                   std::string_view id);
[[nodiscard]] std::expected<void, std::string> set_entry_game_path(
    ServerList& list, std::string_view id, std::string_view game_exe,
    const std::optional<std::string>& official);
[[nodiscard]] std::expected<void, std::string> check_local_game_folder(
    const ServerList& list, std::string_view id, std::string_view game_exe,
    const std::optional<std::string>& official);
[[nodiscard]] std::expected<void, std::string> confirm_realm_host_key(ServerList& list,
                                                                      std::string_view id,
                                                                      std::string_view key);
[[nodiscard]] std::expected<void, std::string> use_official_install_entry(ServerList& list,
                                                                          std::string_view id);
bool has_server_address(const ServerList& list, std::string_view address);

// The lower-cased components of the folder holding a game executable, its standard
// sub-folders (tessel/binaries/win64 or binaries/win64) taken off. Both "/" and "\" separate.
std::vector<std::string> game_folder_parts(std::string_view game_exe);
// The same game folder, or one inside the other (or either has no folder).
bool game_folders_overlap(std::string_view a, std::string_view b);

}  // namespace ql::servers
