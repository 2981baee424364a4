// The game-files check: whether an installed game folder holds exactly the official files of
// the supported build (the built-in file list) plus the launcher-managed files, and nothing in
// the game's extra packages folder. Files are read only when their size matched and no cache
// vouches for their stamp; up to four threads hash the rest.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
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
inline constexpr char kCheckStopped[] = "The game files check was stopped.";

struct InstallState;

// What a check uses from its surroundings.
struct GameFilesCheckEnv {
  const config::InstallSettings* install = nullptr;
  InstallState* state = nullptr;
  // Deletes a previous launcher's leftovers from the binaries folder before the comparison
  // (production: remove_legacy_game_files; none: nothing is removed).
  std::function<void(const std::filesystem::path&)> remove_legacy_game_files;
  // A stop ends the check between files with kCheckStopped; nothing is recorded then.
  std::stop_token stop;
};

[[nodiscard]] std::expected<GameFilesReport, std::string> verify_game_files(
    const GameFilesCheckEnv& env, const std::filesystem::path& exe_folder,
    const std::vector<ManagedGameFile>& managed, bool quick);

// The co-op gate: a report without problems, or one refusal naming the first eight.
[[nodiscard]] std::expected<GameFilesReport, std::string> check_coop_game_files(
    const GameFilesCheckEnv& env, const std::filesystem::path& exe_folder,
    const std::vector<ManagedGameFile>& managed, bool quick);

// The install folder above <install>/Tessel/Binaries/Win64 (names ignoring ASCII case).
[[nodiscard]] std::expected<std::filesystem::path, std::string> check_game_layout(
    const std::filesystem::path& exe_folder);

// Whether a name directly in the binaries folder is one the check passes over.
bool tolerated_binaries_name(std::string_view name);

// One quick check that fills the caches before the first launch; prints one line to standard
// output (nothing when the folder is not a binaries folder).
void game_files_warm_up(const GameFilesCheckEnv& env, const std::filesystem::path& exe_folder);

// What the setup hook asks of the installation: a warm-up check in the background.
class GameFilesWarmUp {
 public:
  virtual ~GameFilesWarmUp() = default;
  // Starts the thread "game-files-warm-up" for the folder that directly holds the game
  // executable and returns at once; a thread that cannot be started is ignored.
  virtual void spawn_game_files_warm_up(const std::filesystem::path& exe_folder) = 0;
};

// The warm-up threads, owned: stop() (and the destructor) asks each running check to stop and
// joins it, so no check outlives the state and settings it reads.
class GameFilesWarmUpThreads final : public GameFilesWarmUp {
 public:
  // `env.stop` is replaced by each thread's own stop token.
  explicit GameFilesWarmUpThreads(GameFilesCheckEnv env) : env_(std::move(env)) {}
  GameFilesWarmUpThreads(const GameFilesWarmUpThreads&) = delete;
  GameFilesWarmUpThreads& operator=(const GameFilesWarmUpThreads&) = delete;
  ~GameFilesWarmUpThreads() override { stop(); }

  void spawn_game_files_warm_up(const std::filesystem::path& exe_folder) override;
  // Asks every warm-up to stop, without waiting.
  void request_stop();
  // Asks every warm-up to stop and waits for each to end.
  void stop();

 private:
  GameFilesCheckEnv env_;
  std::mutex mutex_;
  std::vector<std::jthread> threads_;
};

}  // namespace ql::install
