// A content delivery network on 127.0.0.1 for tests and benchmarks: four origins on four ports
// serve the files of one folder below a path prefix. A test can take an origin down, make it
// answer with an error page, hold requests without answering, send slowly, or corrupt what it
// sends, and reads the log of every request.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace ql::testing {

enum class OriginMode {
  normal,
  down,        // not listening: connections are refused
  error_page,  // 503 with an HTML page
  stall,       // holds the request until the mode changes or the CDN ends
  slow,        // sends at the origin's slow rate
  corrupt,     // flips one byte in the middle of every body
};

struct CdnRequest {
  std::size_t origin = 0;
  std::string path;  // below the prefix, without the leading "/"
  int status = 0;
  std::string user_agent;
};

class FakeCdn {
 public:
  // Serves `root`/<rest> for GET <prefix>/<rest>; `threads` request threads per origin.
  FakeCdn(std::filesystem::path root, std::string prefix, std::size_t threads = 16);
  ~FakeCdn();
  FakeCdn(const FakeCdn&) = delete;
  FakeCdn& operator=(const FakeCdn&) = delete;

  static constexpr std::size_t kOrigins = 4;
  // "http://127.0.0.1:<port>" for each origin, in order.
  std::array<std::string, kOrigins> origins() const;

  void set_mode(std::size_t origin, OriginMode mode);
  // Bytes per second sent by an origin in slow mode (default 256 KiB/s).
  void set_slow_rate(std::size_t origin, std::uint64_t bytes_per_second);

  std::vector<CdnRequest> requests() const;
  void clear_requests();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace ql::testing
