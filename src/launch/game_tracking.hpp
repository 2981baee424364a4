// Which game this launcher started and whether any copy of the game runs on the machine.
//
// `launched_game_pid` (core::ProcessState) holds the process id of the game this launcher
// started, 0 for none; it is stored after the launch scope was recorded here and cleared only
// by a compare-and-exchange from that very id, so the end of an older game never clears a
// newer one. The recorded launch scope counts only while the id is not 0.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ql::launch {

// The game's image name.
inline constexpr std::string_view kGameImageName = "Quellmark-Win64-Shipping.exe";

class GameTracking {
 public:
  // `launched_game_pid` must outlive this object. `proc_root` is where the process scan
  // looks (tests hand in a folder of their own).
  explicit GameTracking(std::atomic<std::uint32_t>& launched_game_pid,
                        std::filesystem::path proc_root = "/proc");

  // The launch scope of the running launched game; none while no launched game runs.
  std::optional<std::string> current_game_record() const;
  void set_current_game_record(std::optional<std::string> server_id);

  // Records a started game: its launch scope first, then its process id.
  void publish(std::string launch_scope, std::uint32_t pid);
  // Clears the record when `pid` is still the launched game; true when it was.
  bool clear_if_current(std::uint32_t pid);
  std::uint32_t launched_game_pid() const { return launched_game_pid_.load(); }

  // The command lines of the running copies of the game that belong to the launcher's own user
  // (none where one could not be read), or "Couldn't check running processes.". Another user's
  // process named like the game is not this player's game and does not count.
  [[nodiscard]] std::expected<std::vector<std::optional<std::string>>, std::string>
  find_game_processes() const;
  // True when the launched game runs (no scan then) or a copy of the game of this user runs
  // that is not a dedicated server (a command-line token "-server" in any case).
  [[nodiscard]] std::expected<bool, std::string> game_process_running() const;
  // True when a copy of the game or of its dedicated server of this user runs, or when any
  // process, whoever owns it, runs a program from `game_folder` (its files must not be replaced
  // under it).
  [[nodiscard]] std::expected<bool, std::string> game_or_server_running(
      const std::filesystem::path& game_folder) const;

 private:
  std::atomic<std::uint32_t>& launched_game_pid_;
  std::filesystem::path proc_root_;
  mutable std::mutex mutex_;
  std::optional<std::string> launched_game_;
};

// Whether a command line carries the dedicated-server marker as one of its tokens (split at
// white space, no quote handling).
bool has_dedicated_server_marker(std::string_view command_line);

}  // namespace ql::launch
