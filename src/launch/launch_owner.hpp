// The owner of the launch's process-wide parts: the launch-session logs, the game this launcher
// started with the scans for running copies, the process jobs the game and the hosted servers
// are bound to (with their spawner thread) and the exit watchers of the started games.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>

#include "launch/game_exit_watch.hpp"
#include "launch/game_jobs.hpp"
#include "launch/game_tracking.hpp"
#include "logs/session_log_state.hpp"

namespace ql::launch {

class LaunchOwner {
 public:
  // `launched_game_pid` (the process state's) must outlive the owner; the scans for running
  // copies of the game look in `proc_root`. A game still running when the owner stops is ended
  // with `closing_exit_code`.
  LaunchOwner(std::atomic<std::uint32_t>& launched_game_pid, std::uint32_t closing_exit_code,
              std::filesystem::path proc_root = "/proc")
      : games_(launched_game_pid, std::move(proc_root)),
        watchers_([this, closing_exit_code] { (void)jobs_.end_launched_game(closing_exit_code); }) {
  }
  LaunchOwner(const LaunchOwner&) = delete;
  LaunchOwner& operator=(const LaunchOwner&) = delete;
  ~LaunchOwner() { stop(); }

  logs::SessionLogState& session_logs() { return session_logs_; }
  GameTracking& games() { return games_; }
  GameJobs& jobs() { return jobs_; }
  GameExitWatchers& watchers() { return watchers_; }

  // Stops and joins the exit watchers (a game still running is ended and its exit recorded),
  // then the jobs' spawner thread, which ends what the jobs still hold. Called after the exit
  // handling's bounded ends of the jobs, never instead of them. Later calls do nothing more.
  void stop() {
    watchers_.stop();
    jobs_.stop();
  }

 private:
  logs::SessionLogState session_logs_;
  GameTracking games_;
  GameJobs jobs_;
  // After the jobs and the records its watchers use: they end first.
  GameExitWatchers watchers_;
};

}  // namespace ql::launch
