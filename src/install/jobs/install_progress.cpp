/*
 * Turns a job's live counters into the JSON snapshot sent to the web UI, with a speed and a time
 * estimate worked out on the spot. install_progress_snapshot drives the rest: it passes the
 * fetched-byte total to sample_speed, gives the resulting speed to seconds_left, and lets the text
 * helpers name the state and phase. Taking a snapshot also changes the job, since it may add or
 * drop speed samples; the samples' own lock keeps concurrent snapshots apart.
 */
#include "install/jobs/install_progress.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/utf8.hpp"

namespace ql::install {

namespace {

constexpr auto kSampleSpacing = std::chrono::milliseconds(400);
constexpr auto kSampleWindow = std::chrono::seconds(15);

// The host of an origin without its scheme.
std::string_view origin_host(std::string_view origin) {
  const auto scheme = origin.find("://");
  return scheme == std::string_view::npos ? origin : origin.substr(scheme + 3);
}

}  // namespace

double sample_speed(SpeedSamples& speed, SteadyInstant now, std::uint64_t fetched_total) {
  std::lock_guard guard(speed.lock);
  auto& samples = speed.samples;
  // Between samples the speed is measured up to the newest sample, not up to `now`: a call 100 ms
  // after it adds nothing.
  if (samples.empty() || now - samples.back().first >= kSampleSpacing) {
    samples.emplace_back(now, fetched_total);
  }
  while (samples.size() > 2 && now - samples.front().first > kSampleWindow) samples.pop_front();
  // After the first call one sample is both front and back, so this answers 0 and the division
  // below never gets a zero span.
  if (samples.empty() || !(samples.front().first < samples.back().first)) return 0;
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(samples.back().first -
                                                                          samples.front().first)
                         .count();
  // Converted before subtracting, because an unsigned difference would wrap if the total ever went
  // down.
  const double bytes =
      static_cast<double>(samples.back().second) - static_cast<double>(samples.front().second);
  // 60,000,000 bytes over 12 s is 1.2e10 ns, giving 5,000,000 bytes per second.
  return bytes / (static_cast<double>(nanos) / 1e9);
}

std::optional<std::uint64_t> seconds_left(std::uint64_t done, std::uint64_t total, double speed) {
  // Written as a negation so that a NaN speed also gives none.
  if (!(speed > 1.0)) return std::nullopt;
  const double left = static_cast<double>(done > total ? 0 : total - done) / speed;
  constexpr double kMax = static_cast<double>(std::numeric_limits<std::uint64_t>::max());
  // Converting a double beyond the integer's range is undefined, so such an estimate is capped
  // instead.
  if (!(left < kMax)) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(left);
}

std::string time_left_text(std::uint64_t seconds) {
  if (seconds < 60) return fmt::format("{} s", seconds);
  // 7530 s is 125 min with 30 s over, which rounds up to 126 and reads "2 h 6 min".
  const std::uint64_t minutes = seconds / 60 + (seconds % 60 >= 30 ? 1 : 0);
  if (minutes < 60) return fmt::format("{} min", minutes);
  return fmt::format("{} h {} min", minutes / 60, minutes % 60);
}

std::string_view install_state_text(core::JobState state) {
  switch (state) {
    case core::JobState::stopping:
      return "pausing";
    case core::JobState::stopped:
      return "paused";
    case core::JobState::failed:
      return "failed";
    case core::JobState::succeeded:
      return "done";
    case core::JobState::inactive:
    case core::JobState::running:
      break;
  }
  return "running";
}

std::string_view install_phase_text(InstallPhase phase) {
  switch (phase) {
    case InstallPhase::preparing:
      return "preparing";
    case InstallPhase::checking:
      return "checking";
    case InstallPhase::allocating:
      return "allocating";
    case InstallPhase::downloading:
      return "downloading";
    case InstallPhase::verifying:
      return "verifying";
    case InstallPhase::finishing:
      return "finishing";
  }
  return "preparing";
}

nlohmann::ordered_json install_progress_snapshot(InstallJob& job,
                                                 std::span<const std::string> origins,
                                                 SteadyInstant now) {
  JobProgress& p = job.work().progress();
  const double speed = sample_speed(p.speed, now, p.fetched_bytes.load());
  const InstallPhase phase = p.phase.load();
  const core::JobState state = job.work().state();
  // Loaded once, so the estimate and the reported figures agree with each other.
  const std::uint64_t done = p.download_done.load();
  const std::uint64_t total = p.download_total.load();

  nlohmann::ordered_json eta = nullptr;
  // A job that is pausing, or in another phase, reports a null etaSeconds.
  if (phase == InstallPhase::downloading && install_state_text(state) == "running") {
    if (auto left = seconds_left(done, total, speed)) eta = *left;
  }
  // An index outside `origins` gives an empty "cdn" text.
  const std::size_t best = p.cdn.best.load();
  const std::string cdn =
      best < origins.size() ? std::string(origin_host(origins[best])) : std::string();
  auto error = job.work().error();

  nlohmann::ordered_json out;
  out["state"] = install_state_text(state);
  out["mode"] = install_mode_text(job.mode());
  out["gameDir"] = core::utf8_lossy(job.game_dir().string());
  out["phase"] = install_phase_text(phase);
  out["downloadDone"] = done;
  out["downloadTotal"] = total;
  out["hashDone"] = p.hash_done.load();
  out["hashTotal"] = p.hash_total.load();
  out["chunksDone"] = p.chunks_done.load();
  out["chunksTotal"] = p.chunks_total.load();
  out["speed"] = speed;
  out["etaSeconds"] = eta;
  out["filesBad"] = p.files_bad.load();
  out["round"] = p.round.load();
  out["cdn"] = cdn;
  out["error"] = error ? nlohmann::ordered_json(*error) : nlohmann::ordered_json(nullptr);
  return out;
}

}  // namespace ql::install
