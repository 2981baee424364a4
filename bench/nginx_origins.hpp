// Four content delivery origins served by nginx on 127.0.0.1, so that a benchmark measures the
// installer and not its server. One nginx (its own child, `daemon off`) listens on two sets of
// four ports that serve the same folder below a path prefix:
//   - the clean set: four plain origins;
//   - the fault set: origin 0 answers 503 to about 30 % of requests, origin 1 sends at a slow
//     rate, origins 2 and 3 are plain.
// Its configuration, pid, logs and temp folders live in a work folder; nothing is logged for the
// clean set. nginx stops when the object goes, or when this process dies.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace ql::bench {

struct NginxOptions {
  std::filesystem::path executable;  // empty: "nginx" on PATH, then /usr/sbin/nginx
  std::filesystem::path work;        // configuration, pid, error log, temp folders
  std::filesystem::path served;      // GET <prefix>/<rest> answers <served>/<rest>
  std::string prefix;                // starts with "/", no trailing "/"
  unsigned worker_processes = 4;
  unsigned fail_percent = 30;          // fault set, origin 0
  std::uint64_t slow_kib_per_s = 256;  // fault set, origin 1
};

// Requests seen by the fault set, from its status log.
struct FaultCounts {
  std::size_t requests = 0;    // all four fault origins
  std::size_t failed = 0;      // 503 answers of the failing origin
  std::size_t slow = 0;        // requests to the slow origin
  double slow_seconds = 0;     // the slow origin's request times added up
  double slowest_seconds = 0;  // its longest request
  std::size_t slow_burst = 0;  // its requests answered at once (within nginx's first second)
  std::array<std::size_t, 4> by_origin{};  // requests per fault origin, in origin order
};

class NginxOrigins {
 public:
  static constexpr std::size_t kOrigins = 4;

  // Starts nginx and waits until all eight ports accept connections; the message says why not
  // (nginx missing, its error log when it exits at start).
  static std::expected<NginxOrigins, std::string> start(const NginxOptions& options);

  NginxOrigins(NginxOrigins&& other) noexcept;
  NginxOrigins& operator=(NginxOrigins&&) = delete;
  NginxOrigins(const NginxOrigins&) = delete;
  ~NginxOrigins();

  // "http://127.0.0.1:<port>" for each origin, in order.
  std::array<std::string, kOrigins> clean_origins() const;
  std::array<std::string, kOrigins> fault_origins() const;

  // Requests nginx has handled so far over all ports (its status page), not counting the
  // status requests of this object.
  std::expected<std::uint64_t, std::string> handled_requests() const;
  // The requests the fault origins answered after the first `skip` ones.
  std::expected<FaultCounts, std::string> fault_counts(std::size_t skip = 0) const;

 private:
  NginxOrigins(pid_t pid, std::filesystem::path work, std::array<std::uint16_t, 2 * kOrigins> ports)
      : pid_(pid), work_(std::move(work)), ports_(ports) {}

  pid_t pid_ = -1;
  std::filesystem::path work_;
  std::array<std::uint16_t, 2 * kOrigins> ports_{};
  mutable std::uint64_t status_requests_ = 0;
};

}  // namespace ql::bench
