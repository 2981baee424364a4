// The progress of one install or repair job: the download's counters plus the speed samples the
// snapshots take, and the snapshot itself (`InstallProgress`), which the job commands answer
// and the "game-install-progress" event carries.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/job.hpp"
#include "install/download/download_game.hpp"
#include "install/jobs/pending_job.hpp"

namespace ql::install {

using SteadyInstant = std::chrono::steady_clock::time_point;

// (instant, fetched-bytes total), oldest first.
struct SpeedSamples {
  std::mutex lock;
  std::deque<std::pair<SteadyInstant, std::uint64_t>> samples;
};

struct JobProgress : DownloadProgress {
  SpeedSamples speed;
};

// Adds a sample at `now` unless the newest is less than 400 ms old, drops samples older than
// 15 s while more than two remain, and answers bytes per second between the oldest and the
// newest sample (0 when they are fewer than two or taken at the same instant).
double sample_speed(SpeedSamples& speed, SteadyInstant now, std::uint64_t fetched_total);

// Seconds left at `speed` for what remains of `total`; none at 1 byte per second or less.
std::optional<std::uint64_t> seconds_left(std::uint64_t done, std::uint64_t total, double speed);

// The time left as the launcher writes it in its logs and figures: "2 h 5 min", "59 min",
// "45 s". Minutes are rounded on the whole total first, so 3599.6 s reads "1 h 0 min", never
// "0 h 60 min" or "1 h 60 min".
std::string time_left_text(std::uint64_t seconds);

// "running", "pausing", "paused", "failed" or "done" for the state of the job's work (a job
// whose thread has not started yet is running).
std::string_view install_state_text(core::JobState state);
std::string_view install_phase_text(InstallPhase phase);

// One install or repair job: its folder and mode, fixed at creation, and its work.
class InstallJob {
 public:
  InstallJob(std::filesystem::path game_dir, InstallMode mode)
      : game_dir_(std::move(game_dir)), mode_(mode) {}
  InstallJob(const InstallJob&) = delete;
  InstallJob& operator=(const InstallJob&) = delete;

  const std::filesystem::path& game_dir() const { return game_dir_; }
  InstallMode mode() const { return mode_; }
  core::Job<void, JobProgress>& work() { return work_; }
  const core::Job<void, JobProgress>& work() const { return work_; }
  // Running or pausing (or created and not started yet).
  bool active() const { return !core::job_ended(work_.state()); }

 private:
  std::filesystem::path game_dir_;
  InstallMode mode_;
  core::Job<void, JobProgress> work_;
};

// The `InstallProgress` of a job at `now`; `origins` are the four CDN origins in their order.
nlohmann::ordered_json install_progress_snapshot(
    InstallJob& job, std::span<const std::string> origins,
    SteadyInstant now = std::chrono::steady_clock::now());

}  // namespace ql::install
