// Starting the game: command line, environment and borderless display, a held process bound
// to the game's job and then resumed, a 500 ms check that it survives its start, and the hand-
// over to its exit watcher.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launch/game_command_line.hpp"
#include "launch/game_exit_watch.hpp"
#include "logs/session_folders.hpp"
#include "platform/game_job.hpp"

namespace ql::launch {

// Exit codes of a new game process that could not be bound to its job / resumed.
inline constexpr std::uint32_t kJobBindFailedExitCode = 0xE201;
inline constexpr std::uint32_t kResumeFailedExitCode = 0xE202;
// The answer when the user id, display name or exchange code holds a control character.
inline constexpr std::string_view kInvalidGameSignIn = "Invalid account details for the game.";

// One start of the game, as the launch sequence hands it over.
struct GameStartRequest {
  std::filesystem::path game_exe;
  GameSignIn sign_in;
  // "development" or "production".
  std::string runtime_profile;
  // The server id the game runs under: "official", or the local server's id.
  std::string launch_scope;
  // The local server's address; none for official servers and realms.
  std::optional<std::string> backend_url;
  std::filesystem::path session_folder;
  // metadata.json as the launch wrote it (no exit code yet).
  logs::SessionMetadata metadata;
};

// What the game start needs from the rest of the launcher. Empty functions are skipped, but
// `server_address_accepted` must be set for a local server's start to pass.
struct GameStartEnv {
  platform::ProcessJobs* jobs = nullptr;
  GameExitHooks exit;
  // Owns the exit watcher of each started game; outlives nothing that `exit` points at.
  GameExitWatchers* watchers = nullptr;
  // The environment the game inherits before filtering ("name=value").
  std::vector<std::string> inherited_environment;
  // The LOCALAPPDATA folder that holds the game's settings; none when unknown.
  std::optional<std::filesystem::path> local_app_data;
  // Starts the co-op transport when co-op is on; its refusal ends the start.
  std::function<std::expected<void, std::string>(const std::filesystem::path& game_folder,
                                                 const std::filesystem::path& session_folder)>
      start_coop_transport;
  // True when the server address passes the server list's check and comes back unchanged.
  std::function<bool(std::string_view)> server_address_accepted;
  std::chrono::milliseconds crash_check{500};
};

// Starts the game and hands it to its exit watcher; the sentence of the first failure.
[[nodiscard]] std::expected<void, std::string> launch_game(const GameStartEnv& env,
                                                           const GameStartRequest& request);

}  // namespace ql::launch
