// Which content delivery origin serves a chunk: per-origin speed estimates, a warm-up in
// round-robin, the best origin afterwards with a probe of another one every 24th request, and
// the back-off between failed attempts.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace ql::install {

// Statistics are kept for the first eight origins.
inline constexpr std::size_t kStatsOrigins = 8;

struct CdnStats {
  std::atomic<std::uint64_t> best{0};
  std::array<std::atomic<double>, kStatsOrigins> speed{};  // bytes per second
  std::array<std::atomic<std::uint64_t>, kStatsOrigins> samples{};
  std::atomic<std::uint64_t> requests{0};
  std::atomic<std::uint64_t> received{0};  // body bytes that arrived from any origin
};

// The origin the request with counter value k starts at, for n origins (n > 0).
std::size_t choose_start_origin(const CdnStats& stats, std::uint64_t k, std::size_t n);
// Takes the next request counter value and answers its starting origin.
std::size_t next_start_origin(CdnStats& stats, std::size_t n);

// A successful fetch of `bytes` from origin c that took `seconds`.
void record_origin_success(CdnStats& stats, std::size_t c, std::size_t n, std::size_t bytes,
                           double seconds);
// A failed attempt at origin c: its estimate is halved and it loses the best place.
void record_origin_failure(CdnStats& stats, std::size_t c, std::size_t n);

// The wait after failed attempt j (0-based) with n origins: base × 2^min(j div n, 5).
std::chrono::milliseconds backoff_delay(std::size_t j, std::size_t n,
                                        std::chrono::milliseconds base);

}  // namespace ql::install
