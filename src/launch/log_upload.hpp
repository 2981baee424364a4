// The upload of the last launch session's logs to the official backend: metadata.json,
// launcher.log and the copies of the game runtime's logs, one PUT per file to
// /launcher/v1/logs/sessions/<session>/<file>, sent one after the other with the official
// server's token (one refresh and repeat after a 401 or 403). Files sent before a failure stay
// sent. Only sessions launched under the official server's sign-in are uploaded.
//
// Every line that names a secret (a token, ticket, password, the game's exchange code, an
// Authorization header, ...) is redacted before it leaves the machine, with the rules of the
// co-op event lines; other lines go out byte for byte. Only regular files are read, never
// through a link, so a link planted in the session folder cannot send another file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "backend/authorised.hpp"
#include "backend/clients.hpp"
#include "config/settings.hpp"
#include "platform/folders.hpp"

namespace ql::launch {

inline constexpr std::string_view kNoSessionLogs = "No session logs found yet — play once first.";
inline constexpr std::string_view kLocalServerLogs =
    "Logs from a local server are not uploaded to Velmora Games. Open the log folder to share "
    "them yourself.";
inline constexpr std::string_view kInvalidSessionFolder = "Invalid session folder.";
inline constexpr std::string_view kNoLogFiles = "No log files were found in the last session.";
inline constexpr std::string_view kUploadUnreachable =
    "Couldn't reach the Velmora Games server right now.";
inline constexpr std::string_view kLogUploadFailed = "Log upload failed.";

// The files to send, in order: metadata.json, launcher.log (each when it is a regular file),
// then the regular files named "runtime-*.log" (case-sensitive) in listing order.
std::vector<std::string> session_upload_files(const std::filesystem::path& session_folder);

// The text with every line that holds a sensitive value redacted; other lines, and the line
// ends, are kept as they are.
std::string redact_for_upload(std::string_view text);

// What an upload sends: the session folder, its name and its files, checked before any request.
struct UploadPlan {
  std::filesystem::path folder;
  std::string session;
  std::vector<std::string> files;
};

// The upload of the newest session folder: refused when there is none, when its record is
// missing or invalid, or when it was launched under another server than the official one, when
// its name is not valid UTF-8 or it holds no file to send.
[[nodiscard]] std::expected<UploadPlan, std::string> prepare_last_session_upload(
    const platform::KnownFolders& folders);

// Sends the plan's files one after the other with the official client; the number sent, or the
// first failure (files sent before it stay sent).
[[nodiscard]] std::expected<std::uint32_t, std::string> send_session_upload(
    const UploadPlan& plan, backend::BackendClients& clients,
    const config::BackendSettings& settings, backend::TokenProvider& tokens);

}  // namespace ql::launch
