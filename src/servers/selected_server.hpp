// servers.json: loading with the clean-up of every load, the safe save, the one lock around every
// change, the damaged file set aside, new ids, and the answer for the whole launcher of which
// server is selected and which game executable belongs to it. Nothing is kept in memory: every
// call reads the files anew.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/target.hpp"
#include "servers/model/editing.hpp"
#include "servers/model/server_entry.hpp"
#include "servers/servers_state.hpp"

namespace ql::servers {

inline constexpr std::string_view kServersFileName = "servers.json";
inline constexpr std::string_view kSelectedServerChanged =
    "The selected server changed. Please try again.";
inline constexpr std::string_view kServersReadFailed = "Couldn't read the launcher's server list.";
inline constexpr std::string_view kServersDamagedNotSetAside =
    "The launcher's server list is damaged and couldn't be set aside.";
inline constexpr std::string_view kServersEncodeFailed =
    "Couldn't encode the launcher's server list.";
inline constexpr std::string_view kServersSaveFailed = "Couldn't save the launcher's server list.";
inline constexpr std::string_view kServersCommitFailed =
    "Couldn't commit the launcher's server list.";
inline constexpr std::string_view kSavedFileNotGame =
    "The saved game file for this server is not Quellmark-Win64-Shipping.exe. Choose its folder "
    "again.";
inline constexpr std::string_view kFolderIsOfficial =
    "This server's folder is the official Quellmark folder. Choose its own separate folder.";

struct ParsedServers {
  ServerList list;
  bool damaged = false;
};

// One server resolved for use.
struct SelectedServer {
  ServerEntry entry;
  std::optional<std::filesystem::path> game_exe;
  std::optional<std::string> folder_problem;
  FolderSource folder_source = FolderSource::own;
};

struct ServerListSnapshot {
  std::string selected_id;
  std::vector<SelectedServer> servers;  // the official server first
};

// servers.json of `data_dir`: a missing file is the default list; a file that is not a readable
// record is the default list flagged damaged; a file that cannot be read is the read sentence.
[[nodiscard]] std::expected<ParsedServers, std::string> parse_servers_file(
    const std::filesystem::path& data_dir);
// The text servers.json holds for a list.
std::string servers_file_text(const ServerList& list);
[[nodiscard]] std::expected<void, std::string> save_server_list(
    const std::filesystem::path& data_dir, const ServerList& list);
// The list as it stands, or the default list when it cannot be read. Takes no lock.
ServerList read_server_list(const ServersEnv& env);

// Runs one change under the server-list lock: load, change, stop if unchanged, set a damaged
// file aside, save. The change's refusal is the answer and nothing is written.
template <class R>
using ServerListChange = std::function<std::expected<R, std::string>(ServerList&)>;
[[nodiscard]] std::expected<void, std::string> update_server_list(
    const ServersEnv& env, const ServerListChange<void>& change);
[[nodiscard]] std::expected<ServerEntry, std::string> update_server_list(
    const ServersEnv& env, const ServerListChange<ServerEntry>& change);

// The members of update_server_list.
[[nodiscard]] std::expected<ServerEntry, std::string> remove_server(const ServersEnv& env,
                                                                    std::string_view id);
[[nodiscard]] std::expected<void, std::string> add_server(const ServersEnv& env,
                                                          const NewServer& server);
[[nodiscard]] std::expected<void, std::string> select_server(const ServersEnv& env,
                                                             std::string_view id);
[[nodiscard]] std::expected<void, std::string> set_realm_host_key(const ServersEnv& env,
                                                                  std::string_view id,
                                                                  std::string_view key);
[[nodiscard]] std::expected<void, std::string> use_official_install(const ServersEnv& env,
                                                                    std::string_view id);

// Records a server's game executable: the official server's in install.json, any other in its
// entry, under the folder rules.
[[nodiscard]] std::expected<void, std::string> set_server_game_path(
    const ServersEnv& env, std::string_view id, const std::filesystem::path& game_exe);

// "s-" and 12 hex digits, unused in `list`.
std::string new_server_id(ServersState& state, const ServerList& list);

// The selected id when it is "official" or a listed id; otherwise "official".
std::string effective_selected_id(const ServerList& list);
[[nodiscard]] std::expected<SelectedServer, std::string> resolve_server_game_path(
    const ServerList& list, const std::optional<std::filesystem::path>& official_exe,
    std::optional<std::string_view> id, std::string_view official_url);
[[nodiscard]] std::expected<SelectedServer, std::string> resolve_selected_server(
    const ServersEnv& env, std::optional<std::string_view> id);
// The selected server, or the official server when the selection cannot be used. Never fails.
SelectedServer selected_server_or_official(const ServersEnv& env);
std::optional<std::filesystem::path> selected_game_exe_path(const ServersEnv& env);
ServerListSnapshot server_list_snapshot(const ServersEnv& env);

[[nodiscard]] std::expected<backend::BackendTarget, std::string> find_selected_server(
    const ServerList& list, std::optional<std::string_view> expected_id,
    std::string_view official_url);
// The selected server's target; when `expected_id` is given and differs from the selection in
// effect, the "selected server changed" sentence.
[[nodiscard]] std::expected<backend::BackendTarget, std::string> load_selected_server(
    const ServersEnv& env, std::optional<std::string_view> expected_id);

}  // namespace ql::servers
