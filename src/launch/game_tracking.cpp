/*
 * Answers questions about running games from two sources: a process id and launch scope kept in
 * memory, and a fresh scan of processes through `proc_root_`. The id is an atomic shared with its
 * owner outside, the scope is guarded by `mutex_`, and a non-zero id is what makes the scope
 * count. The scans keep nothing between calls, and a process list that can't be had is returned as
 * an error rather than as "not running".
 */
#include "launch/game_tracking.hpp"

#include "core/ascii_case.hpp"
#include "platform/game_job.hpp"

namespace ql::launch {

GameTracking::GameTracking(std::atomic<std::uint32_t>& launched_game_pid,
                           std::filesystem::path proc_root)
    : launched_game_pid_(launched_game_pid), proc_root_(std::move(proc_root)) {}

std::optional<std::string> GameTracking::current_game_record() const {
  // In the middle of `publish` the scope is already stored while the id is still 0; it is not
  // handed out then.
  if (launched_game_pid_.load() == 0) return std::nullopt;
  std::scoped_lock lock(mutex_);
  return launched_game_;
}

void GameTracking::set_current_game_record(std::optional<std::string> server_id) {
  std::scoped_lock lock(mutex_);
  launched_game_ = std::move(server_id);
}

void GameTracking::publish(std::string launch_scope, std::uint32_t pid) {
  set_current_game_record(std::move(launch_scope));
  launched_game_pid_.store(pid);
}

bool GameTracking::clear_if_current(std::uint32_t pid) {
  std::uint32_t expected = pid;
  // Zero is refused first, because exchanging 0 for 0 would succeed and report a game that never
  // was. `expected` is a copy since a failed exchange overwrites it with the id found.
  if (pid == 0 || !launched_game_pid_.compare_exchange_strong(expected, 0)) return false;
  set_current_game_record(std::nullopt);
  return true;
}

namespace {

constexpr std::string_view kCheckFailed = "Couldn't check running processes.";

bool is_game_image(std::string_view image) {
  return image.size() == kGameImageName.size() &&
         core::equal_ignoring_ascii_case(image, kGameImageName);
}

// Whether `path` lies inside `folder` (both absolute, compared part by part).
bool lies_inside(const std::filesystem::path& folder, const std::filesystem::path& path) {
  // With the folder "/g/q", "/g/q/bin/x" lies inside and "/g/qq/x" does not, as whole parts are
  // compared. Normalizing first turns "/g/q/../x" into "/g/x", which is outside. The folder itself
  // doesn't count: a part must be left over at the end.
  const auto normal = path.lexically_normal();
  auto p = normal.begin();
  for (const auto& part : folder) {
    if (part.empty()) continue;  // the trailing separator of "dir/"
    if (p == normal.end() || *p != part) return false;
    ++p;
  }
  return p != normal.end();
}

}  // namespace

std::expected<std::vector<std::optional<std::string>>, std::string>
GameTracking::find_game_processes() const {
  auto found = platform::find_processes_named(kGameImageName, proc_root_);
  if (!found) return std::unexpected(std::string(kCheckFailed));
  std::vector<std::optional<std::string>> lines;
  lines.reserve(found->size());
  for (auto& process : *found)
    if (process.own_user) lines.push_back(std::move(process.command_line));
  return lines;
}

std::expected<bool, std::string> GameTracking::game_process_running() const {
  if (launched_game_pid_.load() != 0) return true;
  auto lines = find_game_processes();
  if (!lines) return std::unexpected(lines.error());
  for (const auto& line : *lines) {
    // A copy whose command line couldn't be read counts as the game, since only a marker that was
    // seen can show it to be a dedicated server.
    if (!line || !has_dedicated_server_marker(*line)) return true;
  }
  return false;
}

std::expected<bool, std::string> GameTracking::game_or_server_running(
    const std::filesystem::path& game_folder) const {
  auto all = platform::list_processes(proc_root_);
  if (!all) return std::unexpected(std::string(kCheckFailed));
  // The folder as given and with its links resolved, as a process's program path is.
  std::vector<std::filesystem::path> folders{game_folder.lexically_normal()};
  std::error_code ec;
  // When the links can't be resolved, the comparison goes on with the folder as given.
  if (auto resolved = std::filesystem::weakly_canonical(game_folder, ec); !ec)
    folders.push_back(resolved);
  for (const auto& process : *all) {
    if (process.own_user && is_game_image(process.image_name)) return true;
    // An empty folder has no parts to differ, so without this check every program would seem to
    // lie inside it.
    if (!process.program || game_folder.empty()) continue;
    for (const auto& folder : folders)
      if (lies_inside(folder, *process.program)) return true;
  }
  return false;
}

bool has_dedicated_server_marker(std::string_view line) {
  constexpr std::string_view blanks = " \t\n\v\f\r";
  std::size_t pos = 0;
  while (pos < line.size()) {
    const auto start = line.find_first_not_of(blanks, pos);
    if (start == std::string_view::npos) break;
    // The last token has no blank after it; the search then gives `npos`, the largest value, and
    // `min` turns it into the end of the line.
    const auto end = std::min(line.find_first_of(blanks, start), line.size());
    // Only a whole token matches: "-SERVER" does, "-servername" and "-server=1" don't.
    if (core::equal_ignoring_ascii_case(line.substr(start, end - start), "-server")) return true;
    pos = end;
  }
  return false;
}

}  // namespace ql::launch
