// The download's own HTTP client: a user agent of the launcher, a 15 s connect time-out, a
// transfer given up when nothing arrives for 30 s (however long a transfer that keeps receiving
// takes: on a slow link a chunk may need minutes), redirects never followed, and connections kept
// open for reuse (at most one per worker and origin host). TLS trusts the launcher's roots
// (core::TrustRoots).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ql::core {
class TrustRoots;
}  // namespace ql::core

namespace ql::install {

// "QuellmarkLauncher/" and the launcher's version.
std::string download_user_agent();

struct DownloadClientOptions {
  long connect_timeout_ms = 15'000;
  // A transfer that receives no byte for this long fails (whole seconds).
  long stall_timeout_ms = 30'000;
  std::size_t max_idle_connections = 64;
};

class HttpSession;

// Shared by every worker of one download; each worker opens its own session on it.
class DownloadClient {
 public:
  DownloadClient(DownloadClientOptions options, std::shared_ptr<const core::TrustRoots> roots)
      : options_(options), roots_(std::move(roots)) {}
  std::unique_ptr<HttpSession> session() const;
  const DownloadClientOptions& options() const { return options_; }

 private:
  DownloadClientOptions options_;
  std::shared_ptr<const core::TrustRoots> roots_;
};

// One worker's connection cache. Not shared between threads.
class HttpSession {
 public:
  HttpSession(const DownloadClientOptions& options, std::shared_ptr<const core::TrustRoots> roots);
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  // Receives the body in blocks of at most 64 KiB; answering false stops the transfer.
  using BodySink = std::function<bool(std::span<const char>)>;
  enum class End { complete, stopped };
  // Asked about once a second while the transfer waits; true stops it.
  using StopCheck = std::function<bool()>;
  // GET of the URL; the response status is not examined. A transport failure answers its text.
  [[nodiscard]] std::expected<End, std::string> get(const std::string& url, const BodySink& sink,
                                                    const StopCheck& should_stop = {});

  // A body buffer kept with the worker's session, so that its memory is reused from chunk to
  // chunk instead of being mapped and unmapped for each one.
  std::vector<std::uint8_t>& body_buffer() { return body_; }

 private:
  std::shared_ptr<const core::TrustRoots> roots_;
  void* curl_ = nullptr;
  std::vector<std::uint8_t> body_;
};

inline constexpr std::chrono::milliseconds kDownloadStallLimit{30'000};

// The client of one download with at most `workers` idle connections kept per host, trusting
// the built-in roots and `extra_ca_pem` (config::CdnSettings; may be empty). A transfer fails
// when nothing arrives for `stall_limit` (rounded up to whole seconds).
[[nodiscard]] std::expected<std::shared_ptr<DownloadClient>, std::string> build_download_client(
    std::size_t workers, std::string_view extra_ca_pem,
    std::chrono::milliseconds stall_limit = kDownloadStallLimit);

}  // namespace ql::install
