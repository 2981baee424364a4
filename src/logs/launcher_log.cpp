/*
 * Appends timed lines to the shared exit log or to one session's log, and reads and sets the
 * pointer to the current session. Both logs go through the same append helper. The session
 * functions share the lock in SessionLogState and test its mark each time they take it.
 */
#include "logs/launcher_log.hpp"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "logs/log_line.hpp"
#include "logs/log_time.hpp"
#include "platform/file.hpp"
#include "platform/folders.hpp"

namespace ql::logs {
namespace {

void append_line(const std::filesystem::path& file, std::string_view message) {
  const auto fd = platform::File::open_append(file);
  if (!fd) return;
  const std::string line = timed_log_line(log_time_now(), message);
  // One write per line so concurrent appenders never split each other's lines.
  (void)fd->write_all(line);
}

std::optional<std::filesystem::path> local_data_folder() {
#ifdef _WIN32
  // An empty variable counts as unset; an empty base would make the log path relative to the
  // current directory.
  const char* value = std::getenv("LOCALAPPDATA");
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::filesystem::path(value);
#else
  auto folder = platform::system_known_folders()->local_app_data();
  if (!folder) return std::nullopt;
  return *folder;
#endif
}

}  // namespace

std::optional<std::filesystem::path> exit_log_file() {
  auto base = local_data_folder();
  if (!base) return std::nullopt;
  return *base / "Velmora" / "Logs" / "launcher-exit.log";
}

void append_launcher_log(const std::filesystem::path& session_folder, std::string_view message) {
  append_line(session_folder / "launcher.log", message);
}

void append_exit_log(std::string_view message) {
  const auto file = exit_log_file();
  if (!file) return;
  // The parent folders are made here because the exit log does not depend on a session having
  // created them; append_launcher_log creates none.
  std::error_code ec;
  std::filesystem::create_directories(file->parent_path(), ec);
  if (ec) return;
  append_line(*file, message);
}

std::optional<std::filesystem::path> session_log_path(SessionLogState& state) {
  auto folder = state.session_log_folder.lock();
  if (folder.marked()) return std::nullopt;
  return *folder;
}

void set_session_log_path(SessionLogState& state, std::optional<std::filesystem::path> folder) {
  auto current = state.session_log_folder.lock();
  if (current.marked()) return;
  *current = std::move(folder);
}

// session_log_path answers with its own copy of the path and gives the lock back before the file
// is opened, so disk work does not hold up others who need the state.
void append_current_session_log(SessionLogState& state, std::string_view message) {
  if (auto folder = session_log_path(state)) append_launcher_log(*folder, message);
}

}  // namespace ql::logs
