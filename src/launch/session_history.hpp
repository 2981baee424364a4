// The launch-session history read back from the session folders: each folder's metadata.json
// as the stored record, the recent sessions of one account on one server, and where the logs
// are. Only metadata.json is read, never the logs; a folder that cannot be read is skipped.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/session_metadata.hpp"
#include "backend/strict_json.hpp"
#include "platform/folders.hpp"

namespace ql::launch {

inline constexpr std::uint32_t kDefaultHistoryLimit = 5;
inline constexpr std::uint32_t kMaxHistoryLimit = 20;

// The number of sessions to answer: absent gives 5, 0 gives 1, more than 20 gives 20.
std::uint32_t history_limit(std::optional<std::uint32_t> requested);

// Whether `entry` is a session folder: a real directory, not a link to one.
bool is_session_folder(const std::filesystem::path& entry);

// The record of a session folder's metadata.json; none when the file is missing, a link, not a
// regular file, larger than any record the launcher writes, or not a valid record.
std::optional<backend::StoredSessionMetadata> read_session_metadata(
    const std::filesystem::path& session_folder);

// The sessions under `root` launched by `account_id` under `server_key` (both compared exactly),
// newest startedAt first (equal times keep listing order), at most `limit`. A root that cannot
// be listed gives none.
std::vector<backend::StoredSessionMetadata> list_launch_sessions(const std::filesystem::path& root,
                                                                 std::string_view server_key,
                                                                 std::string_view account_id,
                                                                 std::uint32_t limit);

// The history answer: one {id, startedAt, exitedAt, exitCode, channel} per session, absent exit
// data as null.
backend::OrderedJson write_launch_session_list(
    const std::vector<backend::StoredSessionMetadata>& sessions);

// {sessionsRoot, latestSessionDir}; the latest folder is null when there is none.
backend::OrderedJson write_log_paths(const std::filesystem::path& sessions_root,
                                     const std::optional<std::filesystem::path>& latest);

// Where the logs are: the sessions root (created when missing; a failure to create it is
// ignored) and the newest session folder. The root's "Couldn't locate" sentence when it has none.
[[nodiscard]] std::expected<backend::OrderedJson, std::string> log_paths(
    const platform::KnownFolders& folders);

inline constexpr std::string_view kCreateLogFolderFailed =
    "Couldn't create the log folder: {error}";
inline constexpr std::string_view kOpenLogFolderFailed = "Couldn't open the log folder.";

// Opens a folder in the system's file manager; the system's failure text when it cannot.
using FolderOpener = std::function<std::expected<void, std::string>(const std::filesystem::path&)>;

// Shows the sessions root in the file manager, creating it first when missing. Failures: the
// root's "Couldn't locate" sentence, "Couldn't create the log folder: " with the system's text,
// or "Couldn't open the log folder." (the opener's own text goes to no one: it is a system
// detail the player cannot act on).
[[nodiscard]] std::expected<void, std::string> open_log_folder(
    const platform::KnownFolders& folders, const FolderOpener& open);

// The record a launch writes as soon as its session folder exists, before it knows the account:
// the id, the start time and the launch scope, with empty account and channel. The launch
// rewrites it whole once the game session was granted; until then it tells the log upload whose
// server a failed launch ran under, so the logs of a failed Play on the official server can
// still be sent (a folder without any record is treated as a local server's).
void write_initial_session_metadata(const std::filesystem::path& session_folder,
                                    std::string_view launch_session_id, std::string_view started_at,
                                    std::string_view auth_scope);

}  // namespace ql::launch
