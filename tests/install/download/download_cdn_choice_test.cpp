// The choice of origin: warm-up, best origin, probes, the takeover rule and the back-off.
#include <gtest/gtest.h>

#include "install/download/cdn_choice.hpp"
#include "testing/support/param_name.hpp"

namespace ql::install {
namespace {

// Checks how a request's first origin is picked and how long a retry waits, on a bare CdnStats
// with no network. Some tests plant speeds and a best origin through set_speeds and ask
// choose_start_origin about a request number; others feed in successes and failures and watch the
// estimates and the best origin move.
void set_speeds(CdnStats& stats, std::array<double, 4> speeds, std::uint64_t best) {
  for (std::size_t i = 0; i < 4; ++i) stats.speed[i] = speeds[i];
  stats.best = best;
}

TEST(CdnChoiceTest, WarmUpIsRoundRobinOverTwelveRequestsPerOrigin) {
  CdnStats stats;
  // Origin 1 is already best and 100 times faster, yet the first 12 * 4 = 48 requests must rotate
  // regardless.
  set_speeds(stats, {1, 100, 1, 1}, 1);
  for (std::uint64_t k = 0; k < 48; ++k) {
    EXPECT_EQ(choose_start_origin(stats, k, 4), k % 4) << k;
  }
  EXPECT_EQ(choose_start_origin(stats, 49, 4), 1u);
  // Request 49 would give 1 under rotation too; 50 % 4 is 2, so this one shows that the best
  // origin is used.
  EXPECT_EQ(choose_start_origin(stats, 50, 4), 1u);
}

struct ProbeCase {
  std::uint64_t k;
  std::array<double, 4> speeds;
  std::size_t expected;
};

class CdnProbeTest : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(CdnProbeTest, EveryTwentyFourthRequestProbesUnlessTheBestIsFarFaster) {
  const auto& c = GetParam();
  CdnStats stats;
  // Best is 1 in each case, so an expected 1 means no probe took place.
  set_speeds(stats, c.speeds, 1);
  EXPECT_EQ(choose_start_origin(stats, c.k, 4), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CdnProbeTest,
    ::testing::Values(
        // candidate = (best + 1 + (k / 24) % 3) % 4 with best 1
        ProbeCase{48, {10, 10, 10, 10}, 0},  // (1 + 1 + 2) % 4
        ProbeCase{72, {10, 10, 10, 10}, 2},  // (1 + 1 + 0) % 4
        ProbeCase{96, {10, 10, 10, 10}, 3},
        ProbeCase{72, {10, 80, 10, 10}, 2},    // exactly 8 times faster: still probes
        ProbeCase{72, {10, 81, 10, 10}, 1},    // more than 8 times faster: stays
        ProbeCase{384, {10, 1e9, 10, 10}, 3},  // every 384th request probes in any case
        ProbeCase{73, {10, 10, 10, 10}, 1}),
    [](const auto& info) {
      // Request 72 occurs three times and gtest needs unique names, so the index goes in as well.
      return ql::testing::param_name("request_" + std::to_string(info.param.k), info.index);
    });

TEST(CdnChoiceTest, SingleOriginAlwaysStartsThere) {
  CdnStats stats;
  for (std::uint64_t k : {0u, 12u, 24u, 384u}) EXPECT_EQ(choose_start_origin(stats, k, 1), 0u);
}

TEST(CdnChoiceTest, TakeoverNeedsThreeSamplesAndFifteenPercent) {
  CdnStats stats;
  record_origin_success(stats, 0, 4, 1000, 1.0);  // origin 0: 1000 B/s
  // The bar is 1000 * 1.15 = 1150 B/s, so 1140 never takes over, even with three samples.
  record_origin_success(stats, 2, 4, 1140, 1.0);  // 14 % faster
  record_origin_success(stats, 2, 4, 1140, 1.0);
  record_origin_success(stats, 2, 4, 1140, 1.0);
  EXPECT_EQ(stats.best.load(), 0u);
  record_origin_success(stats, 3, 4, 2000, 1.0);
  record_origin_success(stats, 3, 4, 2000, 1.0);
  EXPECT_EQ(stats.best.load(), 0u) << "two samples are not enough";
  record_origin_success(stats, 3, 4, 2000, 1.0);
  EXPECT_EQ(stats.best.load(), 3u);
  // Three equal samples give exactly 2000, so the first one sets the estimate instead of being
  // averaged with zero.
  EXPECT_DOUBLE_EQ(stats.speed[3].load(), 2000.0);
  // A zero duration counts as 1 ms; the estimate is an exponential average.
  record_origin_success(stats, 3, 4, 10, 0.0);
  // 10 bytes in 1 ms are 10000 B/s, which gives 1500 + 1700 = 3200.
  EXPECT_DOUBLE_EQ(stats.speed[3].load(), 0.15 * 10000.0 + 0.85 * 2000.0);
}

TEST(CdnChoiceTest, FailureHalvesTheEstimateAndGivesUpTheBestPlace) {
  CdnStats stats;
  set_speeds(stats, {100, 400, 100, 100}, 1);
  record_origin_failure(stats, 1, 4);
  EXPECT_DOUBLE_EQ(stats.speed[1].load(), 200.0);
  EXPECT_EQ(stats.samples[1].load(), 1u);
  // Origin 1 loses its place although its halved 200 still beats the others' 100.
  EXPECT_EQ(stats.best.load(), 2u);
  record_origin_failure(stats, 3, 4);
  // A failure of an origin that is not best leaves the choice alone.
  EXPECT_EQ(stats.best.load(), 2u);
}

TEST(CdnChoiceTest, BackoffDoublesPerRoundOfOriginsUpToEightSeconds) {
  const std::chrono::milliseconds base(250);
  const std::array<std::int64_t, 24> expected = {250,  250,  250,  250,  500,  500,  500,  500,
                                                 1000, 1000, 1000, 1000, 2000, 2000, 2000, 2000,
                                                 4000, 4000, 4000, 4000, 8000, 8000, 8000, 8000};
  for (std::size_t j = 0; j < expected.size(); ++j) {
    EXPECT_EQ(backoff_delay(j, 4, base).count(), expected[j]) << j;
  }
  // With one origin each attempt is a round: 250 ms doubled 23 times is far above the cap.
  EXPECT_EQ(backoff_delay(23, 1, base).count(), 8000);
}

}  // namespace
}  // namespace ql::install
