// The blocking HTTP client the backend calls go through (libcurl, HTTP/1.1, TLS 1.2 or 1.3
// against the launcher's roots of trust, core::TrustRoots). A BackendClient is a cheap handle; all
// handles of one client share its idle connections, and any thread may send through it at any time.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/response.hpp"

namespace ql::backend {

enum class Method { get, post, put, del };

struct Request {
  Method method = Method::get;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  // Sent as the body when present (with the Content-Type header the caller set).
  std::optional<std::string> body;
  // A shorter limit for the whole request than the client's own time-outs; none keeps those.
  std::optional<std::chrono::milliseconds> time_limit{};
  // At most this many body bytes are read (kDefaultMaxBodyBytes when none is set: every JSON
  // record fits in it); reading stops there and the connection is dropped, so an endless or huge
  // answer never fills the memory. The answer then holds exactly this many bytes (callers that
  // must tell "too large" ask for one byte more than they accept).
  std::optional<std::size_t> max_body_bytes{};
};

inline constexpr std::size_t kDefaultMaxBodyBytes = 512 * 1024;

// No HTTP answer arrived (connection, name resolution, TLS, time-out, too many redirects). The
// detail is for diagnostics only, never for the player.
struct SendFailure {
  std::string detail;
};
using SendResult = std::expected<Response, SendFailure>;

struct ClientOptions {
  std::chrono::milliseconds connect_timeout{4000};
  std::chrono::milliseconds header_timeout{10000};
  std::chrono::milliseconds body_timeout{10000};
  // 0: a 3xx answer goes back to the caller. Otherwise https redirects to the request's own
  // origin are followed, at most this many in a row; a redirect to any other place goes back to
  // the caller as the 3xx answer it is, so credentials and bodies never leave the origin.
  int max_redirects = 0;
  // For public, unauthenticated fetches only: https redirects to any host are followed too
  // (within max_redirects), without the request's Authorization and Cookie headers.
  bool redirects_to_any_host = false;
  // One more trusted certificate authority (PEM) besides the built-in roots; may be empty.
  std::string extra_ca_pem;
};

class BackendClient {
 public:
  // The failure text is for diagnostics; callers answer their own sentence.
  [[nodiscard]] static std::expected<BackendClient, std::string> build(ClientOptions options);

  // Sends the request, blocking the calling thread for up to the time-outs. Never repeats it.
  [[nodiscard]] SendResult send(const Request& request) const;

  // Handles are equal when they share one client (and its connections).
  bool operator==(const BackendClient& other) const { return impl_ == other.impl_; }

  struct Impl;

 private:
  explicit BackendClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace ql::backend
