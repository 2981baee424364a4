// The end of a launched game: one watcher thread per started game waits for the process,
// clears the launched-game record, closes the launch session's record (launcher.log line,
// exitCode and exitedAt in metadata.json, the runtime's log files) and tells the web UI.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <thread>

#include "launch/game_tracking.hpp"
#include "logs/session_folders.hpp"
#include "logs/session_log_state.hpp"
#include "platform/game_job.hpp"

namespace ql::launch {

// What the end of a game touches beyond its own session folder. The pointers outlive every
// game; an empty function is skipped.
struct GameExitHooks {
  GameTracking* tracking = nullptr;
  logs::SessionLogState* session_logs = nullptr;
  std::function<void()> shutdown_transport_if_idle;
  std::function<void()> stop_realm_presence;
  // Emits "game-exited" with the exit code.
  std::function<void(std::uint32_t)> game_exited;
};

// One started game, handed to its watcher.
struct GameExitWatch {
  GameExitHooks hooks;
  std::filesystem::path session_folder;
  logs::SessionMetadata metadata;
  std::filesystem::path game_folder;
  std::filesystem::file_time_type started;
  std::uint32_t pid = 0;
};

// The watcher thread's body: waits for `process` without limit, then `record_game_exit`. A stop
// requested through `stop` while the game runs calls `end_game`, which ends it (its job), and
// its exit is then recorded as usual.
void watch_game_exit(GameExitWatch watch, platform::HeldProcess process,
                     const std::stop_token& stop, const std::function<void()>& end_game);

// The watcher threads of the started games, owned so that none outlives what its hooks point
// at. stop() (and the end of the object) requests stop on every watcher, which ends a game still
// watched through `end_games` (their jobs), and joins them; each records its game's exit.
class GameExitWatchers {
 public:
  explicit GameExitWatchers(std::function<void()> end_games);
  ~GameExitWatchers();
  GameExitWatchers(const GameExitWatchers&) = delete;
  GameExitWatchers& operator=(const GameExitWatchers&) = delete;

  // Starts the watcher of `process`; false when no thread could start or the watchers are
  // stopped (nothing is watched, and the process is dropped).
  bool watch(GameExitWatch watch, platform::HeldProcess process);
  // Stops and joins every watcher; later calls to watch() start none. Later calls do nothing.
  void stop();

 private:
  struct Watcher {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void join_finished();

  std::function<void()> end_games_;
  std::mutex mutex_;
  bool stopped_ = false;
  std::list<Watcher> watchers_;
};

// What follows the end of a watched game with `exit_code`, in order: the record is cleared when
// it still names this game, realm presence reports stop, the co-op transport shuts down when
// idle, "exited (code N)" goes to launcher.log, the current session folder is cleared,
// metadata.json gets exitCode and exitedAt, the runtime logs are copied, "game-exited" is sent.
void record_game_exit(const GameExitWatch& watch, std::uint32_t exit_code);

// The part shared with a game that ended during its start-up check: the launcher.log line
// `log_line`, the current session folder cleared, metadata.json completed and the runtime logs
// copied.
void close_game_session(const GameExitWatch& watch, std::uint32_t exit_code,
                        std::string_view log_line);

}  // namespace ql::launch
