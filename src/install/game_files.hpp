// The game-files check: whether an installed game folder holds exactly the official files of
// the supported build (the built-in file list) plus the launcher-managed files, and nothing in
// the game's extra packages folder. Files are read only when their size matched and no cache
// vouches for their stamp; up to four threads hash the rest.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "config/settings.hpp"

namespace ql::install {

struct ManagedGameFile {
  std::string name;    // directly in the binaries folder
  std::string sha256;  // expected digest, hexadecimal text
  std::uint64_t size = 0;
};

struct GameFilesReport {
  std::vector<std::string> problems;  // sorted; empty when the folder is clean
  std::uint64_t elapsed_ms = 0;
  std::uint64_t files = 0;
  std::uint64_t hashed = 0;
  std::uint64_t hashed_bytes = 0;
};

inline constexpr char kChecksRunning[] = "The game files are still being checked.";
inline constexpr char kLayoutNotRecognised[] =
    "The game folder layout is not recognised. Locate the Quellmark folder again.";
inline constexpr char kFileListIntegrity[] =
    "The launcher's game file list failed its integrity check. Reinstall the launcher.";
inline constexpr char kFolderUnreadable[] = "Couldn't read the game folder to check its files.";

// What a check uses from its surroundings.
struct GameFilesCheckEnv {
  const config::InstallSettings* install = nullptr;
  // Deletes a previous launcher's leftovers from the binaries folder before the comparison
  // (the application core's service; none: nothing is removed).
  std::function<void(const std::filesystem::path&)> remove_legacy_game_files;
};

std::expected<GameFilesReport, std::string> verify_game_files(
    const GameFilesCheckEnv& env, const std::filesystem::path& exe_folder,
    const std::vector<ManagedGameFile>& managed, bool quick);

// The co-op gate: a report without problems, or one refusal naming the first eight.
std::expected<GameFilesReport, std::string> check_coop_game_files(
    const GameFilesCheckEnv& env, const std::filesystem::path& exe_folder,
    const std::vector<ManagedGameFile>& managed, bool quick);

// The install folder above <install>/Tessel/Binaries/Win64 (names ignoring ASCII case).
std::expected<std::filesystem::path, std::string> check_game_layout(
    const std::filesystem::path& exe_folder);

// Whether a name directly in the binaries folder is one the check passes over.
bool tolerated_binaries_name(std::string_view name);

// One quick check in the background on the thread "game-files-warm-up", filling the caches
// before the first launch; prints one line to standard output.
void spawn_game_files_warm_up(GameFilesCheckEnv env, const std::filesystem::path& exe_folder);
void game_files_warm_up(const GameFilesCheckEnv& env, const std::filesystem::path& exe_folder);

}  // namespace ql::install
