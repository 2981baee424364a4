#include "launch/game_exit_watch.hpp"

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>

#include "logs/launcher_log.hpp"
#include "logs/log_time.hpp"

namespace ql::launch {

void watch_game_exit(GameExitWatch watch, platform::HeldProcess process,
                     const std::stop_token& stop, const std::function<void()>& end_game) {
  std::uint32_t exit_code = 0;
  {
    // Ends with the wait: a stop requested once the game has ended ends nothing.
    const std::stop_callback end_on_stop(stop, [&end_game] {
      if (end_game) end_game();
    });
    exit_code = process.wait();
  }
  record_game_exit(watch, exit_code);
}

GameExitWatchers::GameExitWatchers(std::function<void()> end_games)
    : end_games_(std::move(end_games)) {}

GameExitWatchers::~GameExitWatchers() {
  stop();
}

void GameExitWatchers::stop() {
  std::list<Watcher> watchers;
  {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
    watchers.swap(watchers_);
  }
  // Every stop first, so that the games end together; then the joins.
  for (Watcher& w : watchers) w.thread.request_stop();
  for (Watcher& w : watchers) w.thread.join();
}

bool GameExitWatchers::watch(GameExitWatch watch, platform::HeldProcess process) {
  const std::lock_guard lock(mutex_);
  if (stopped_) return false;
  join_finished();
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    watchers_.push_back(
        Watcher{.thread = std::jthread(
                    [done, end_games = &end_games_](const std::stop_token& stop, GameExitWatch w,
                                                    platform::HeldProcess p) {
                      watch_game_exit(std::move(w), std::move(p), stop, *end_games);
                      *done = true;
                    },
                    std::move(watch), std::move(process)),
                .done = done});
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void GameExitWatchers::join_finished() {
  std::erase_if(watchers_, [](Watcher& w) {
    if (!*w.done) return false;
    w.thread.join();
    return true;
  });
}

void record_game_exit(const GameExitWatch& watch, std::uint32_t exit_code) {
  const GameExitHooks& hooks = watch.hooks;
  if (hooks.tracking != nullptr) hooks.tracking->clear_if_current(watch.pid);
  if (hooks.stop_realm_presence) hooks.stop_realm_presence();
  if (hooks.shutdown_transport_if_idle) hooks.shutdown_transport_if_idle();
  close_game_session(watch, exit_code, "exited (code " + std::to_string(exit_code) + ")");
  if (hooks.game_exited) hooks.game_exited(exit_code);
}

void close_game_session(const GameExitWatch& watch, std::uint32_t exit_code,
                        std::string_view log_line) {
  logs::append_launcher_log(watch.session_folder, log_line);
  if (watch.hooks.session_logs != nullptr) {
    logs::set_session_log_path(*watch.hooks.session_logs, std::nullopt);
  }
  logs::SessionMetadata metadata = watch.metadata;
  metadata.exit_code = exit_code;
  metadata.exited_at = logs::log_time_now();
  logs::write_session_metadata(watch.session_folder, metadata);
  logs::collect_runtime_logs(watch.game_folder, watch.session_folder, watch.started);
}

}  // namespace ql::launch
