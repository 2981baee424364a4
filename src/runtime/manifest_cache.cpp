/*
 * Answers from a stored manifest when it is young enough and still valid, and otherwise fetches
 * and stores a new one.
 */
#include "runtime/manifest_cache.hpp"

#include <optional>

#include "runtime/manifest_window.hpp"

namespace ql::runtime {

namespace {

constexpr auto kFreshFor = std::chrono::seconds(300);

}  // namespace

std::expected<ZodudPayload, std::string> SignedManifestCache::get(std::string_view channel,
                                                                  const Fetch& fetch) {
  std::optional<Entry> hit;
  {
    // The entry is copied out so that the lock can be released before the clock checks and any
    // fetch.
    const std::lock_guard lock(mutex_);
    if (const auto it = entries_.find(channel); it != entries_.end()) hit = it->second;
  }
  if (hit) {
    // Age uses the steady clock, which wall clock changes don't affect. Casting drops fractions:
    // 299.9 seconds counts as 299 and is fresh, 300 is not.
    const auto age =
        std::chrono::duration_cast<std::chrono::seconds>(clock_.steady_now() - hit->fetched_at);
    const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(clock_.now());
    if (age < kFreshFor &&
        !check_manifest_window(hit->payload.issued_at, hit->payload.expires_at, now)) {
      return std::move(hit->payload);
    }
  }
  auto fetched = fetch();
  if (!fetched) return fetched;
  const auto fetched_at = clock_.steady_now();
  const std::lock_guard lock(mutex_);
  entries_.insert_or_assign(std::string(channel), Entry{fetched_at, *fetched});
  return fetched;
}

}  // namespace ql::runtime
