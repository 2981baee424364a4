// The launcher's two log files and the pointer to the current launch session.
//
//  - launcher-exit.log, shared by every run: <local data>/Velmora/Logs/launcher-exit.log. On
//    Windows the local data folder is the LOCALAPPDATA variable (no variable, no line); on Linux
//    it is LOCALAPPDATA where set, else $XDG_DATA_HOME, else ~/.local/share.
//  - launcher.log inside a launch-session folder; a line for a folder that no longer exists is
//    dropped and the folder is not recreated.
//
// A line is "[" time text "] " message LF. Every line opens its file, appends and closes it;
// a line that cannot be written is dropped silently.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "logs/session_log_state.hpp"

namespace ql::logs {

void append_launcher_log(const std::filesystem::path& session_folder, std::string_view message);
void append_exit_log(std::string_view message);

// The file append_exit_log writes to, or none when the local data folder is unknown.
std::optional<std::filesystem::path> exit_log_file();

// The current launch-session folder (none while no launched game runs, or when the lock was
// marked by a failed holder) and its setter (a marked lock is left unchanged).
std::optional<std::filesystem::path> session_log_path(SessionLogState& state);
void set_session_log_path(SessionLogState& state, std::optional<std::filesystem::path> folder);

// Appends to the current session's launcher.log when a session is current.
void append_current_session_log(SessionLogState& state, std::string_view message);

}  // namespace ql::logs
