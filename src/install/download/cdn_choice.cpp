/*
 * Steers chunk fetches towards the fastest origin through atomics in CdnStats that the workers
 * share without a lock. Each fetch takes one start origin and moves on from it after failures.
 * Reported successes and failures update the speeds, then `best`, which later fetches read.
 */
#include "install/download/cdn_choice.hpp"

#include <algorithm>

namespace ql::install {

namespace {

std::size_t stats_origins(std::size_t n) {
  return std::min(n, kStatsOrigins);
}

// The best moves to origin i only when it has three samples and is more than 15 % faster.
void repick_best(CdnStats& stats, std::size_t m) {
  std::size_t best = stats.best.load() % m;
  double best_speed = stats.speed[best].load();
  for (std::size_t i = 0; i < m; ++i) {
    const double speed = stats.speed[i].load();
    if (stats.samples[i].load() >= 3 && speed > 1.15 * best_speed) {
      best = i;
      best_speed = speed;
    }
  }
  stats.best.store(best);
}

}  // namespace

std::size_t choose_start_origin(const CdnStats& stats, std::uint64_t k, std::size_t n) {
  const std::size_t m = stats_origins(n);
  if (k < 12 * m) return static_cast<std::size_t>(k % m);
  const std::size_t best = static_cast<std::size_t>(stats.best.load() % m);
  if (n == 1 || k % 24 != 0) return best;
  // The offset runs from 1 to m - 1, so the probe never lands on best: with m = 4, best = 1, k =
  // 96 it is 1 + 1 + 4 % 3 = 3.
  const std::size_t candidate = (best + 1 + static_cast<std::size_t>((k / 24) % (m - 1))) % m;
  if (k % 384 == 0 || stats.speed[best].load() <= 8 * stats.speed[candidate].load()) {
    return candidate;
  }
  return best;
}

std::size_t next_start_origin(CdnStats& stats, std::size_t n) {
  return choose_start_origin(stats, stats.requests.fetch_add(1), n);
}

void record_origin_success(CdnStats& stats, std::size_t c, std::size_t n, std::size_t bytes,
                           double seconds) {
  if (c >= kStatsOrigins) return;
  const double sample = static_cast<double>(bytes) / std::max(seconds, 0.001);
  const double old = stats.speed[c].load();
  // The first sample counts whole; later, 10 MB/s followed by 20 gives 11.5.
  stats.speed[c].store(old == 0 ? sample : 0.15 * sample + 0.85 * old);
  stats.samples[c].fetch_add(1);
  repick_best(stats, stats_origins(n));
}

void record_origin_failure(CdnStats& stats, std::size_t c, std::size_t n) {
  if (c >= kStatsOrigins) return;
  const std::size_t m = stats_origins(n);
  stats.speed[c].store(stats.speed[c].load() * 0.5);
  stats.samples[c].fetch_add(1);
  repick_best(stats, m);
  // Halving alone may leave c within the 15 % margin, so best moves on explicitly.
  if (stats.best.load() == c) stats.best.store((c + 1) % m);
}

std::chrono::milliseconds backoff_delay(std::size_t j, std::size_t n,
                                        std::chrono::milliseconds base) {
  // One doubling per full pass over the origins: j = 7, n = 3 waits 4 × base, capped at 32 ×.
  const std::size_t doublings = std::min<std::size_t>(j / std::max<std::size_t>(n, 1), 5);
  return base * (std::int64_t{1} << doublings);
}

}  // namespace ql::install
