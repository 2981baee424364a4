#include "install/jobs/install_progress.hpp"

#include <gtest/gtest.h>

namespace ql::install {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(InstallProgress, SpeedComesFromSamplesAtLeast400MsApartOverAtMost15s) {
  SpeedSamples speed;
  const SteadyInstant t0{};
  EXPECT_EQ(sample_speed(speed, t0, 0), 0);  // a single sample measures nothing
  EXPECT_EQ(sample_speed(speed, t0 + milliseconds(399), 1000), 0);  // too close: not taken
  EXPECT_EQ(speed.samples.size(), 1u);
  EXPECT_DOUBLE_EQ(sample_speed(speed, t0 + milliseconds(400), 4000), 10'000);
  EXPECT_DOUBLE_EQ(sample_speed(speed, t0 + seconds(1), 10'000), 10'000);
  // Long after: only the previous sample and the new one remain.
  EXPECT_DOUBLE_EQ(sample_speed(speed, t0 + seconds(31), 10'000), 0);
  EXPECT_EQ(speed.samples.size(), 2u);
}

TEST(InstallProgress, TimeLeftNeedsMoreThanOneBytePerSecond) {
  EXPECT_EQ(seconds_left(0, 1000, 1.0), std::nullopt);
  EXPECT_EQ(seconds_left(0, 1000, 0.0), std::nullopt);
  EXPECT_EQ(seconds_left(0, 1000, 3.0), 333u);
  EXPECT_EQ(seconds_left(2000, 1000, 3.0), 0u);  // more done than the total
}

TEST(InstallProgress, TimeLeftTextRoundsTheWholeMinutesFirst) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 s"},          {59, "59 s"},         {60, "1 min"},         {89, "1 min"},
      {90, "2 min"},       {3569, "59 min"},     {3570, "1 h 0 min"},   {3599, "1 h 0 min"},
      {7170, "2 h 0 min"}, {7169, "1 h 59 min"}, {36000, "10 h 0 min"},
  };
  for (const auto& [secs, text] : cases) EXPECT_EQ(time_left_text(secs), text) << secs;
}

TEST(InstallProgress, NewJobSnapshotShowsNothingDoneYet) {
  InstallJob job("/games/Quellmark", InstallMode::install);
  const std::string origins[] = {"https://a.example", "https://b.example"};
  const auto snapshot = install_progress_snapshot(job, origins);
  EXPECT_EQ(
      snapshot.dump(),
      R"({"state":"running","mode":"install","gameDir":"/games/Quellmark","phase":"preparing",)"
      R"("downloadDone":0,"downloadTotal":0,"hashDone":0,"hashTotal":0,"chunksDone":0,)"
      R"("chunksTotal":0,"speed":0.0,"etaSeconds":null,"filesBad":0,"round":0,)"
      R"("cdn":"a.example","error":null})");
  // While downloading and running, the time left follows the measured speed.
  InstallJob timed("/games/Quellmark", InstallMode::repair);
  auto& p = timed.work().progress();
  p.phase = InstallPhase::downloading;
  p.download_total = 100'000;
  const SteadyInstant t0{};
  install_progress_snapshot(timed, origins, t0);
  p.fetched_bytes = 10'000;
  p.download_done = 10'000;
  p.cdn.best = 1;
  const auto later = install_progress_snapshot(timed, origins, t0 + seconds(1));
  EXPECT_EQ(later["etaSeconds"], 9);
  EXPECT_EQ(later["cdn"], "b.example");
  // A pausing job shows no time left.
  timed.work().request_stop();
  const auto pausing = install_progress_snapshot(timed, origins, t0 + seconds(2));
  EXPECT_EQ(pausing["state"], "paused");  // it never ran, so the stop ends it at once
  EXPECT_EQ(pausing["etaSeconds"], nullptr);
}

}  // namespace
}  // namespace ql::install
