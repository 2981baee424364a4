// A content delivery network on 127.0.0.1 for tests and benchmarks: four origins on four ports
// serve the files of one folder below a path prefix, over HTTPS with the run's test CA or over
// plain HTTP. A test can take an origin down, make it answer with an error page, hold requests
// and deliver them late, send slowly, corrupt what it sends or send far more than the file, and
// reads the log of every request and the bytes each origin sent. A limit on the rate of the
// whole CDN keeps a download slow enough to watch.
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
  stall,       // holds the request until the mode changes, then answers it late as the new mode
               // says (503 when the CDN ends)
  slow,        // sends at the origin's slow rate
  corrupt,     // flips one byte in the middle of every body
  oversized,   // sends the file followed by 64 MiB of zeros as one body
};

struct CdnRequest {
  std::size_t origin = 0;
  std::string path;  // below the prefix, without the leading "/"
  int status = 0;
  std::string user_agent;
};

class FakeCdn {
 public:
  enum class Scheme { https, http };
  static constexpr std::size_t kOrigins = 4;
  // Serves `root`/<rest> for GET <prefix>/<rest>; `threads` request threads per origin. HTTPS
  // (as the real origins) uses a certificate for 127.0.0.1 from the run's test CA (ca_pem());
  // plain HTTP keeps TLS out of what a benchmark measures.
  // `ports`: each origin's port on 127.0.0.1, 0 for any free one (the local sandbox keeps its
  // ports across runs).
  FakeCdn(std::filesystem::path root, std::string prefix, std::size_t threads = 16,
          Scheme scheme = Scheme::http, std::array<int, kOrigins> ports = {});
  ~FakeCdn();
  FakeCdn(const FakeCdn&) = delete;
  FakeCdn& operator=(const FakeCdn&) = delete;

  // "https://127.0.0.1:<port>" (or "http://...") for each origin, in order.
  std::array<std::string, kOrigins> origins() const;
  // The certificate authority (PEM) the HTTPS origins' certificate comes from.
  static const std::string& ca_pem();

  void set_mode(std::size_t origin, OriginMode mode);
  // Bytes per second sent by an origin in slow mode (default 256 KiB/s).
  void set_slow_rate(std::size_t origin, std::uint64_t bytes_per_second);
  // Bytes per second all origins together send, whatever their modes (0, the default: no limit).
  void set_total_rate(std::uint64_t bytes_per_second);

  std::vector<CdnRequest> requests() const;
  void clear_requests();
  // Body bytes the origin has handed to its sockets.
  std::uint64_t bytes_sent(std::size_t origin) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace ql::testing
