// Launch-session folders: <local data>/Velmora/Logs/Sessions/<id>/ with metadata.json,
// launcher.log and copies of the game runtime's logs. Ids, the metadata file, the newest-folder
// lookup, pruning and the runtime-log copy.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "logs/session_log_state.hpp"
#include "platform/folders.hpp"

namespace ql::logs {

// What a launch records about itself; keys in this order in metadata.json.
struct SessionMetadata {
  std::string launch_session_id;
  std::string started_at;
  std::string account_id;
  std::string display_name;
  std::string game_exe_path;
  std::string channel;
  std::string auth_scope;
  std::optional<std::uint32_t> exit_code;
  std::optional<std::string> exited_at;
};

// The session root (nothing is created), or "Couldn't locate the log directory: unknown path".
[[nodiscard]] std::expected<std::filesystem::path, std::string> session_log_root(
    const platform::KnownFolders& folders);

// A fresh id: the first 16 bytes of SHA-256("<nanos>-<pid>-<n>") in lower-case hex, grouped
// 8-4-4-4-12. n is the process's launch-session counter, advanced once per id.
std::string new_launch_session_id(SessionLogState& state);
std::string launch_session_id_from(std::uint64_t nanos_since_1970, std::uint32_t pid,
                                   std::uint32_t counter);

// Creates <session root>/<id> with its missing parents and answers its path.
[[nodiscard]] std::expected<std::filesystem::path, std::string> create_session_log_folder(
    const platform::KnownFolders& folders, std::string_view id);

// The text of metadata.json: pretty-printed, two-space indent, no line feed after "}".
std::string session_metadata_json(const SessionMetadata& metadata);
// Replaces <session folder>/metadata.json atomically (platform/atomic_file.hpp); the folder is
// not created; failures are dropped.
void write_session_metadata(const std::filesystem::path& session_folder,
                            const SessionMetadata& metadata);

// The session folder written to last; none when there is none or the root cannot be listed.
// Only real directories count (no links, no files).
[[nodiscard]] std::expected<std::optional<std::filesystem::path>, std::string>
latest_session_folder(const platform::KnownFolders& folders);

// Keeps the `keep` newest session folders under `root` and removes the others with their
// contents, never following a link; answers how many were removed.
std::uint32_t prune_session_folders(const std::filesystem::path& root, std::uint32_t keep);

// The game runtime names its log files "velmora_dll_port*.log"; their copies in a session
// folder are named "runtime-" and the runtime's name.
inline constexpr std::string_view kGameRuntimeLogPrefix = "velmora_dll_port";
inline constexpr std::string_view kSessionRuntimeLogPrefix = "runtime-";

// Whether `name` is `prefix`, then anything, then ".log".
bool is_log_named(std::string_view name, std::string_view prefix);

// Copies the game runtime's log files (written at or after `since`) from `source_folder` into
// the session folder under their session names. Only regular files are copied, opened without
// following links; failures are skipped.
void collect_runtime_logs(const std::filesystem::path& source_folder,
                          const std::filesystem::path& session_folder,
                          std::filesystem::file_time_type since);

}  // namespace ql::logs
