// What the server commands answer (every server in one row each, the official server first) and
// the check that a change concerning the next launch's game may go ahead.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async_semaphore.hpp"
#include "core/process_state.hpp"
#include "servers/model/server_entry.hpp"
#include "servers/servers_state.hpp"

namespace ql::servers {

inline constexpr std::string_view kPlayBlockedByWarning =
    "Read and accept the local server warning before playing here.";
inline constexpr std::string_view kLaunchBeingPrepared =
    "A launch is being prepared. Please wait a moment.";
inline constexpr std::string_view kCloseGameFirst =
    "Close Quellmark before changing servers or install folders.";

struct ServerListRow {
  ServerEntry entry;
  bool selected = false;
  bool removable = false;
  bool located = false;
  bool uses_official_feed = false;
  std::optional<std::string> play_blocked_reason;
  std::optional<std::string> folder_problem;
  FolderSource folder_source = FolderSource::own;
  std::optional<std::string> folder;
  bool acknowledged = true;
  bool warning_remembered = false;
};

// Every server as the web UI sees it. Never fails: an unreadable list is the default list.
std::vector<ServerListRow> list_server_views(const ServersEnv& env);
nlohmann::ordered_json write_server_row(const ServerListRow& row);
// "[" the compact rows joined by "," "]".
std::string write_server_list(const std::vector<ServerListRow>& rows);

// Whether a player-hosted co-op session runs (none is asked when empty).
using HostSessionRunning = std::function<bool()>;

// Takes the launch lock's one permit without waiting: refused while a launch is being prepared,
// and (permit given back) while the launcher's game or a hosted session runs.
[[nodiscard]] std::expected<core::AsyncSemaphore::Permit, std::string> lock_for_server_change(
    core::ProcessState& process, const HostSessionRunning& host_session_running = {});

// The permit when the change concerns the selected server (or the official install that a
// selected realm plays from); no permit for a change to any other server; or a refusal.
[[nodiscard]] std::expected<std::optional<core::AsyncSemaphore::Permit>, std::string>
check_server_change_allowed(const ServersEnv& env, core::ProcessState& process, std::string_view id,
                            const HostSessionRunning& host_session_running = {});

// Records a completed install's game executable as the official install: the change must be
// allowed (`refused` is set when a launch or the running game refuses it, so that the install
// can be recorded later), then set_server_game_path stores it under the folder rules (a local
// server's folder inside or around it refuses), holding the launch-lock permit when one is given.
[[nodiscard]] std::expected<void, std::string> record_official_game_path(
    const ServersEnv& env, core::ProcessState& process, const std::filesystem::path& game_exe,
    bool* refused = nullptr);

}  // namespace ql::servers
