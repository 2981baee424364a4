// The download's own HTTP client: a user agent of the launcher, a 15 s connect time-out, a 90 s
// whole-request time-out, and connections kept open for reuse (at most one per worker and
// origin host).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace ql::install {

inline constexpr char kDownloadUserAgent[] = "QuellmarkLauncher/0.1.79";

struct DownloadClientOptions {
  long connect_timeout_ms = 15'000;
  long request_timeout_ms = 90'000;
  std::size_t max_idle_connections = 64;
  std::string extra_ca_pem;  // trusted besides the system's roots (a test or sandbox CA)
};

class HttpSession;

// Shared by every worker of one download; each worker opens its own session on it.
class DownloadClient {
 public:
  explicit DownloadClient(DownloadClientOptions options) : options_(options) {}
  std::unique_ptr<HttpSession> session() const;
  const DownloadClientOptions& options() const { return options_; }

 private:
  DownloadClientOptions options_;
};

// One worker's connection cache. Not shared between threads.
class HttpSession {
 public:
  explicit HttpSession(const DownloadClientOptions& options);
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  // Receives the body in blocks of at most 64 KiB; answering false stops the transfer.
  using BodySink = std::function<bool(std::span<const char>)>;
  enum class End { complete, stopped };
  // Asked about once a second while the transfer waits; true stops it.
  using StopCheck = std::function<bool()>;
  // GET of the URL; the response status is not examined. A transport failure answers its text.
  std::expected<End, std::string> get(const std::string& url, const BodySink& sink,
                                      const StopCheck& should_stop = {});

  // A body buffer kept with the worker's session, so that its memory is reused from chunk to
  // chunk instead of being mapped and unmapped for each one.
  std::vector<std::uint8_t>& body_buffer() { return body_; }

 private:
  void* curl_ = nullptr;
  std::string extra_ca_pem_;
  std::vector<std::uint8_t> body_;
};

// The client of one download with at most `workers` idle connections kept per host, trusting
// `extra_ca_pem` (PEM certificates) besides the system's roots.
std::expected<std::shared_ptr<DownloadClient>, std::string> build_download_client(
    std::size_t workers, std::string extra_ca_pem = {});

}  // namespace ql::install
