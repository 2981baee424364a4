/*
 * Reads session folders back into a launch history, answers where the logs are, and writes the
 * first record of a new session. A listing goes from folder to parsed record, then through filter,
 * sort and cut; turning it into JSON is a separate step that touches no disk. Entries that cannot
 * be read are skipped, while the functions returning an expected hand the caller a sentence.
 * Nothing is cached, so each call sees the folders as they are then.
 */
#include "launch/session_history.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "core/sentence_template.hpp"
#include "core/utf8.hpp"
#include "logs/session_folders.hpp"
#include "platform/file.hpp"
#include "platform/os_error.hpp"

namespace ql::launch {
namespace fs = std::filesystem;

namespace {

// metadata.json holds seven short texts and a number; anything larger is not the launcher's.
constexpr std::size_t kMetadataLimit = 1024 * 1024;

// The path as text, characters that do not convert replaced.
std::string path_text(const fs::path& path) {
  return core::utf8_lossy(path.string());
}

}  // namespace

std::uint32_t history_limit(std::optional<std::uint32_t> requested) {
  if (!requested) return kDefaultHistoryLimit;
  return std::clamp<std::uint32_t>(*requested, 1, kMaxHistoryLimit);
}

bool is_session_folder(const fs::path& entry) {
  std::error_code ec;
  // symlink_status describes the entry itself, so a link to a directory has the type symlink and
  // is refused. Following it could bring in records from outside the sessions root.
  const fs::file_status status = fs::symlink_status(entry, ec);
  return !ec && status.type() == fs::file_type::directory;
}

std::optional<backend::StoredSessionMetadata> read_session_metadata(
    const fs::path& session_folder) {
  const fs::path file = session_folder / "metadata.json";
  std::error_code ec;
  // The type is checked before the open, so a directory or link of this name is not opened. A
  // missing file has the type not_found and ends here too.
  if (fs::symlink_status(file, ec).type() != fs::file_type::regular || ec) return std::nullopt;
  // The path can change between the check above and this open, hence the no-follow variant.
  auto fd = platform::File::open_read_no_follow(file);
  if (!fd) return std::nullopt;
  auto text = fd->read_to_end(kMetadataLimit);
  if (!text) return std::nullopt;
  return backend::read_stored_session_metadata(*text);
}

std::vector<backend::StoredSessionMetadata> list_launch_sessions(const fs::path& root,
                                                                 std::string_view server_key,
                                                                 std::string_view account_id,
                                                                 std::uint32_t limit) {
  std::vector<backend::StoredSessionMetadata> kept;
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return kept;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    // A failed step ends the walk, and the sessions gathered so far are still answered.
    if (ec) break;
    if (!is_session_folder(it->path())) continue;
    auto record = read_session_metadata(it->path());
    // Account and server must both match, so one account has a separate history on each server.
    if (!record || record->account_id != account_id || record->auth_scope != server_key) continue;
    kept.push_back(*std::move(record));
  }
  // Directory order is unspecified, so the cut must wait until all matches are sorted; stopping
  // the walk at the limit could lose the newest. With 8 matches and a limit of 5, all 8 are sorted
  // and the first 5 stay.
  std::ranges::stable_sort(kept, std::ranges::greater{},
                           &backend::StoredSessionMetadata::started_at);
  if (kept.size() > limit) kept.resize(limit);
  return kept;
}

backend::OrderedJson write_launch_session_list(
    const std::vector<backend::StoredSessionMetadata>& sessions) {
  backend::OrderedJson list = backend::OrderedJson::array();
  for (const auto& s : sessions) {
    backend::OrderedJson item = backend::OrderedJson::object();
    item["id"] = s.launch_session_id;
    item["startedAt"] = s.started_at;
    // Wrapping the value gives both branches one type, as nullptr converts to a JSON null. The key
    // is present either way.
    item["exitedAt"] = s.exited_at ? backend::OrderedJson(*s.exited_at) : nullptr;
    item["exitCode"] = s.exit_code ? backend::OrderedJson(*s.exit_code) : nullptr;
    item["channel"] = s.channel;
    list.push_back(std::move(item));
  }
  return list;
}

backend::OrderedJson write_log_paths(const fs::path& sessions_root,
                                     const std::optional<fs::path>& latest) {
  backend::OrderedJson paths = backend::OrderedJson::object();
  paths["sessionsRoot"] = path_text(sessions_root);
  paths["latestSessionDir"] = latest ? backend::OrderedJson(path_text(*latest)) : nullptr;
  return paths;
}

std::expected<backend::OrderedJson, std::string> log_paths(const platform::KnownFolders& folders) {
  auto root = logs::session_log_root(folders);
  if (!root) return std::unexpected(std::move(root.error()));
  std::error_code ec;
  fs::create_directories(*root, ec);  // a failure shows as no latest folder
  auto latest = logs::latest_session_folder(folders);
  // Failure and absence differ here: an error returns its sentence, while a success may still hold
  // no folder, which becomes null in the answer.
  if (!latest) return std::unexpected(std::move(latest.error()));
  return write_log_paths(*root, *latest);
}

std::expected<void, std::string> open_log_folder(const platform::KnownFolders& folders,
                                                 const FolderOpener& open) {
  auto root = logs::session_log_root(folders);
  if (!root) return std::unexpected(std::move(root.error()));
  std::error_code ec;
  fs::create_directories(*root, ec);
  // Unlike in log_paths, a failed creation ends the call, because there would be no folder to
  // show. A folder that already exists is no error.
  if (ec) {
    return std::unexpected(core::fill_sentence(
        kCreateLogFolderFailed, {{"error", platform::os_error_from_code(ec.value()).message()}}));
  }
  // An empty opener is tested first because calling an empty std::function throws; it gives the
  // same sentence as a failed open.
  if (!open || !open(*root)) return std::unexpected(std::string(kOpenLogFolderFailed));
  return {};
}

void write_initial_session_metadata(const fs::path& session_folder,
                                    std::string_view launch_session_id, std::string_view started_at,
                                    std::string_view auth_scope) {
  // The empty account_id keeps this record out of list_launch_sessions for a signed-in account,
  // since ids are compared exactly. Exit code and exit time stay unset because the game has not
  // run yet.
  logs::write_session_metadata(
      session_folder, logs::SessionMetadata{.launch_session_id = std::string(launch_session_id),
                                            .started_at = std::string(started_at),
                                            .account_id = {},
                                            .display_name = {},
                                            .game_exe_path = {},
                                            .channel = {},
                                            .auth_scope = std::string(auth_scope),
                                            .exit_code = std::nullopt,
                                            .exited_at = std::nullopt});
}

}  // namespace ql::launch
