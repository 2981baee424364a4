// The owner of the launch's process-wide parts: the launch-session logs, the game this launcher
// started with the scans for running copies, and the process jobs the game and the hosted
// servers are bound to. Play's own threads (the game exit watchers) belong to the launch wiring
// that the composition root builds once the accounts exist.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>

#include "launch/game_jobs.hpp"
#include "launch/game_tracking.hpp"
#include "logs/session_log_state.hpp"

namespace ql::launch {

class LaunchOwner {
 public:
  // `launched_game_pid` (the process state's) must outlive the owner; the scans for running
  // copies of the game look in `proc_root`.
  explicit LaunchOwner(std::atomic<std::uint32_t>& launched_game_pid,
                       std::filesystem::path proc_root = "/proc")
      : games_(launched_game_pid, std::move(proc_root)) {}
  LaunchOwner(const LaunchOwner&) = delete;
  LaunchOwner& operator=(const LaunchOwner&) = delete;

  logs::SessionLogState& session_logs() { return session_logs_; }
  GameTracking& games() { return games_; }
  GameJobs& jobs() { return jobs_; }

  // The launch's parts here start no thread.
  void stop() {}

 private:
  logs::SessionLogState session_logs_;
  GameTracking games_;
  GameJobs jobs_;
};

}  // namespace ql::launch
