#include "platform/file_facts.hpp"

namespace ql::platform {

std::uint64_t to_filetime(std::int64_t seconds, std::uint32_t nanoseconds) {
  constexpr std::int64_t kUnixEpochInFiletimeSeconds = 11'644'473'600;
  const std::int64_t since_1601 = seconds + kUnixEpochInFiletimeSeconds;
  if (since_1601 < 0) return 0;
  return static_cast<std::uint64_t>(since_1601) * 10'000'000u + nanoseconds / 100;
}

}  // namespace ql::platform
