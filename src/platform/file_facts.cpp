/*
 * Converts between Unix time and FILETIME by shifting the epoch and counting 100 ns units.
 */
#include "platform/file_facts.hpp"

namespace ql::platform {

namespace {
constexpr std::int64_t kUnixEpochInFiletimeSeconds = 11'644'473'600;
}  // namespace

std::uint64_t to_filetime(std::int64_t seconds, std::uint32_t nanoseconds) {
  const std::int64_t since_1601 = seconds + kUnixEpochInFiletimeSeconds;
  if (since_1601 < 0) return 0;
  // Nanoseconds are cut, not rounded, to whole units: 1 s and 250 ns after 1970 gives
  // 116444736010000002.
  return static_cast<std::uint64_t>(since_1601) * 10'000'000u + nanoseconds / 100;
}

std::chrono::sys_time<FiletimeTicks> from_filetime(std::uint64_t filetime) {
  const FiletimeTicks since_1601(static_cast<std::int64_t>(filetime));
  return std::chrono::sys_time<FiletimeTicks>(since_1601 -
                                              std::chrono::seconds(kUnixEpochInFiletimeSeconds));
}

}  // namespace ql::platform
