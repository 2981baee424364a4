// A slow access link in front of local origins: one TCP relay per origin on 127.0.0.1, all of
// whose answers (server to client) share one rate, as when the player's own line is what limits
// the download, whatever the origins could send. Requests (client to server) pass unshaped.
//
//   auto link = LinkThrottle::start(nginx.clean_origins(), 300'000);  // 300 kB/s for all four
//   ... install from link->origins() ...
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace ql::bench {

class LinkThrottle {
 public:
  static constexpr std::size_t kOrigins = 4;

  // Relays to the "http://127.0.0.1:<port>" origins, sending at most `bytes_per_second` in all
  // (with a burst of a tenth of a second).
  static std::expected<std::unique_ptr<LinkThrottle>, std::string> start(
      const std::array<std::string, kOrigins>& origins, std::uint64_t bytes_per_second);
  ~LinkThrottle();
  LinkThrottle(const LinkThrottle&) = delete;
  LinkThrottle& operator=(const LinkThrottle&) = delete;

  // "http://127.0.0.1:<port>" of each relay, in origin order.
  std::array<std::string, kOrigins> origins() const;

  struct Impl;

 private:
  explicit LinkThrottle(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace ql::bench
