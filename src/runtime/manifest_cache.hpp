// Verified signed artifact manifests kept per channel for less than 300 seconds. A hit is
// answered without a request or a signature check, but only while its validity window still
// holds; the lock is never held during a fetch, so two callers that miss together both fetch
// and the later one's entry stays.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/clock.hpp"
#include "runtime/signed_manifest.hpp"

namespace ql::runtime {

class SignedManifestCache {
 public:
  using Fetch = std::function<std::expected<ZodudPayload, std::string>()>;

  explicit SignedManifestCache(const platform::Clock& clock) : clock_(clock) {}

  // The channel's cached payload while it is fresh and in its window; else `fetch()`, whose
  // success replaces the entry and whose failure is answered (an old entry is not).
  [[nodiscard]] std::expected<ZodudPayload, std::string> get(std::string_view channel,
                                                             const Fetch& fetch);

 private:
  struct Entry {
    std::chrono::steady_clock::time_point fetched_at;
    ZodudPayload payload;
  };

  const platform::Clock& clock_;
  std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace ql::runtime
