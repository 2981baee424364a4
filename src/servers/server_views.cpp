/*
 * Turns a snapshot of the server list into display rows and JSON, and guards changes that touch
 * the game the next launch would use. Rows are built from one snapshot, so the selection and the
 * entries in them agree. The guard compares the changed id with the selection and takes the launch
 * permit only on a match; a caller has to keep that permit alive until its change is written, as
 * record_official_game_path does.
 */
#include "servers/server_views.hpp"

#include <system_error>

#include "core/utf8.hpp"
#include "servers/local_warning.hpp"
#include "servers/selected_server.hpp"

namespace ql::servers {
namespace {

namespace fs = std::filesystem;

// No path counts as not located. The error_code overload makes a failed lookup answer false
// instead of throwing, so one unreachable folder cannot break the whole list.
bool is_regular_file(const std::optional<fs::path>& path) {
  std::error_code ec;
  return path && fs::is_regular_file(*path, ec);
}

nlohmann::ordered_json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::vector<ServerListRow> list_server_views(const ServersEnv& env) {
  const ServerListSnapshot snapshot = server_list_snapshot(env);
  std::vector<ServerListRow> rows;
  for (const SelectedServer& server : snapshot.servers) {
    const ServerEntry& entry = server.entry;
    const bool local = entry.kind == ServerKind::local;
    ServerListRow row{
        .entry = entry,
        .selected = entry.id == snapshot.selected_id,
        .removable = entry.kind != ServerKind::official,
        .located = is_regular_file(server.game_exe),
        .uses_official_feed = !local,
        .play_blocked_reason = std::nullopt,
        .folder_problem = server.folder_problem,
        .folder_source = server.folder_source,
        .folder = std::nullopt,
        .acknowledged = !local || local_server_acknowledged(env, entry.id),
        .warning_remembered = local && local_server_warning_remembered(env, entry.id)};
    // Only local rows can be blocked here, because acknowledged is set to true for every other
    // kind.
    if (!row.acknowledged) row.play_blocked_reason = std::string(kPlayBlockedByWarning);
    // An own folder shows the path recorded in the entry even when nothing is there any more;
    // located tells that apart. The official source shows the resolved executable if there is one,
    // and otherwise folder stays empty and is written as null.
    if (server.folder_source == FolderSource::own) {
      row.folder = entry.game_exe_path;
    } else if (server.folder_source == FolderSource::official && server.game_exe) {
      row.folder = core::utf8_lossy(server.game_exe->string());
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Extends the entry's own JSON object, so a key set here would overwrite an entry key of the same
// name.
nlohmann::ordered_json write_server_row(const ServerListRow& row) {
  nlohmann::ordered_json out = write_server_entry(row.entry);
  out["selected"] = row.selected;
  out["removable"] = row.removable;
  out["located"] = row.located;
  out["usesOfficialFeed"] = row.uses_official_feed;
  out["playBlockedReason"] = text_or_null(row.play_blocked_reason);
  out["folderProblem"] = text_or_null(row.folder_problem);
  out["folderSource"] = folder_source_name(row.folder_source);
  out["folder"] = text_or_null(row.folder);
  out["acknowledged"] = row.acknowledged;
  out["warningRemembered"] = row.warning_remembered;
  return out;
}

std::string write_server_list(const std::vector<ServerListRow>& rows) {
  std::string out = "[";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) out += ',';
    // The replace handler swaps invalid UTF-8 for the replacement character; the default handler
    // would throw and lose the whole list over one bad name.
    out += write_server_row(rows[i]).dump(-1, ' ', false,
                                          nlohmann::ordered_json::error_handler_t::replace);
  }
  return out + "]";
}

std::expected<core::AsyncSemaphore::Permit, std::string> lock_for_server_change(
    core::ProcessState& process, const HostSessionRunning& host_session_running) {
  // The permit is taken before the running game is checked, so a launch that needs this lock
  // cannot begin between the check and the caller's change.
  auto permit = process.launch_lock()->try_acquire();
  if (!permit) return std::unexpected(std::string(kLaunchBeingPrepared));
  if (process.launched_game_pid.load() != 0 || (host_session_running && host_session_running())) {
    return std::unexpected(std::string(kCloseGameFirst));  // the permit goes back here
  }
  return *std::move(permit);
}

std::expected<std::optional<core::AsyncSemaphore::Permit>, std::string> check_server_change_allowed(
    const ServersEnv& env, core::ProcessState& process, std::string_view id,
    const HostSessionRunning& host_session_running) {
  const ServerList list = read_server_list(env);
  const std::string selected = effective_selected_id(list);
  auto it = std::ranges::find(list.servers, selected, &ServerEntry::id);
  // A realm without a game path of its own depends on the official install, so moving that install
  // would change the selected realm's game too.
  const bool realm_on_official =
      it != list.servers.end() && it->kind == ServerKind::realm && !it->game_exe_path;
  // With such a realm selected, both its own id and the official id need the permit; once the
  // realm has its own path, a change to the official server passes without one.
  if (id == selected || (id == kOfficialServerId && realm_on_official)) {
    auto permit = lock_for_server_change(process, host_session_running);
    if (!permit) return std::unexpected(std::move(permit.error()));
    return std::optional<core::AsyncSemaphore::Permit>(*std::move(permit));
  }
  // Success with an empty optional means allowed with nothing to hold, which callers must not
  // mistake for a refusal.
  return std::optional<core::AsyncSemaphore::Permit>();
}

std::expected<void, std::string> record_official_game_path(const ServersEnv& env,
                                                           core::ProcessState& process,
                                                           const fs::path& game_exe,
                                                           bool* refused) {
  // The local keeps any permit until the function returns, so the path is stored before a launch
  // can take the lock. A failure of the store itself leaves refused untouched.
  auto permit = check_server_change_allowed(env, process, kOfficialServerId);
  if (!permit) {
    if (refused) *refused = true;
    return std::unexpected(std::move(permit.error()));
  }
  return set_server_game_path(env, kOfficialServerId, game_exe);
}

}  // namespace ql::servers
