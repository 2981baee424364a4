#include "launch/game_tracking.hpp"

#include "core/ascii_case.hpp"
#include "platform/game_job.hpp"

namespace ql::launch {

GameTracking::GameTracking(std::atomic<std::uint32_t>& launched_game_pid,
                           std::filesystem::path proc_root)
    : launched_game_pid_(launched_game_pid), proc_root_(std::move(proc_root)) {}

std::optional<std::string> GameTracking::current_game_record() const {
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
  if (pid == 0 || !launched_game_pid_.compare_exchange_strong(expected, 0)) return false;
  set_current_game_record(std::nullopt);
  return true;
}

std::expected<std::vector<std::optional<std::string>>, std::string>
GameTracking::find_game_processes() const {
  auto found = platform::find_processes_named(kGameImageName, proc_root_);
  if (!found) return std::unexpected("Couldn't check running processes.");
  std::vector<std::optional<std::string>> lines;
  lines.reserve(found->size());
  for (auto& process : *found) lines.push_back(std::move(process.command_line));
  return lines;
}

std::expected<bool, std::string> GameTracking::game_process_running() const {
  if (launched_game_pid_.load() != 0) return true;
  auto lines = find_game_processes();
  if (!lines) return std::unexpected(lines.error());
  for (const auto& line : *lines) {
    if (!line || !has_dedicated_server_marker(*line)) return true;
  }
  return false;
}

std::expected<bool, std::string> GameTracking::game_or_server_running() const {
  auto lines = find_game_processes();
  if (!lines) return std::unexpected(lines.error());
  return !lines->empty();
}

bool has_dedicated_server_marker(std::string_view line) {
  constexpr std::string_view blanks = " \t\n\v\f\r";
  std::size_t pos = 0;
  while (pos < line.size()) {
    const auto start = line.find_first_not_of(blanks, pos);
    if (start == std::string_view::npos) break;
    const auto end = std::min(line.find_first_of(blanks, start), line.size());
    if (core::equal_ignoring_ascii_case(line.substr(start, end - start), "-server")) return true;
    pos = end;
  }
  return false;
}

}  // namespace ql::launch
