// The Google loopback listener: a small HTTP listener on 127.0.0.1 at a port the system picks,
// which receives the browser's redirect (GET /?code=..&state=..) at the end of a Google sign-in
// or link, answers it with a short localized page and reports {code, state} or
// "AUTH_GOOGLE_CANCELLED". At most one listener waits per process: a newer start, a cancel or the
// time-out ends the waiting one.
//
// It serves nothing but its page: every other request is answered 404 with an empty body. A
// redirect whose state differs from the one of the authorize URL that was opened, or whose code or
// state is missing, repeated or oversized, is refused (404) and the listener goes on waiting for
// the real browser. Only connections from programs of the launcher's own user are read: another
// local user's connection is closed unread, so a second user who learnt the state cannot answer
// the redirect with a code of its own. Connections are read side by side, at most a fixed number at
// once (the oldest is answered 404 to make room), each bounded in bytes and time, so silent or
// flooding connections cannot hold up the redirect.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/loopback_tcp.hpp"

namespace ql::auth {

inline constexpr std::string_view kGoogleCancelled = "AUTH_GOOGLE_CANCELLED";
inline constexpr std::string_view kGooglePrepareFailed =
    "Couldn't prepare Google sign-in on this PC.";

// The redirect's result and the payload of the callback events.
struct GoogleCallback {
  std::string code;
  std::string state;
  friend bool operator==(const GoogleCallback&, const GoogleCallback&) = default;
};
nlohmann::json write_google_callback(const GoogleCallback& callback);

// One request head as the listener reads it.
struct LoopbackRequest {
  enum class Kind { ignored, success, error_answer };
  Kind kind = Kind::ignored;
  GoogleCallback callback;  // success only
  // The state given with an error answer (none when absent).
  std::optional<std::string> error_state;
};
// The longest code or state accepted.
inline constexpr std::size_t kMaxCallbackValue = 4096;
LoopbackRequest parse_loopback_request(std::string_view head);

// One of the eight page languages; any other code gives "en".
std::string_view page_locale(std::string_view code);
// The whole page (one line of HTML) for the clamped locale.
std::string loopback_page(std::string_view locale, bool success);
// The whole HTTP/1.1 response ("200 OK" or "404 Not Found").
std::string loopback_response(std::string_view status, std::string_view body);

// A bound, listening TCP socket on 127.0.0.1; closed when dropped.
class LoopbackSocket {
 public:
  LoopbackSocket() = default;
  LoopbackSocket(platform::Socket socket, std::uint16_t port)
      : socket_(std::move(socket)), port_(port) {}
  const platform::Socket& socket() const { return socket_; }
  std::uint16_t port() const { return port_; }

 private:
  platform::Socket socket_;
  std::uint16_t port_ = 0;
};

// Binds 127.0.0.1 port 0 and listens; kGooglePrepareFailed on any failure.
[[nodiscard]] std::expected<LoopbackSocket, std::string> bind_google_loopback();

struct LoopbackLimits {
  std::chrono::milliseconds timeout{std::chrono::seconds(300)};
  std::chrono::milliseconds read_timeout{std::chrono::seconds(5)};
  std::size_t max_connections = 16;
};

using LoopbackResult = std::expected<GoogleCallback, std::string>;

// The process's one waiting listener, and the threads of the listeners it started (joined when
// it ends, after the waiting one was cancelled).
class GoogleLoopback {
 public:
  GoogleLoopback() = default;
  GoogleLoopback(const GoogleLoopback&) = delete;
  GoogleLoopback& operator=(const GoogleLoopback&) = delete;
  ~GoogleLoopback();

  // Ends the waiting listener, then starts one on `socket` on its own thread. `done` is called
  // exactly once, on that thread, with the callback or kGoogleCancelled.
  void start(LoopbackSocket socket, std::string locale, std::string expected_state,
             std::function<void(const LoopbackResult&)> done, LoopbackLimits limits = {});
  // Ends the waiting listener, if any (it reports kGoogleCancelled).
  void cancel();
  // Ends the waiting listener and joins every listener thread started so far.
  void stop();
  // The port of the waiting listener.
  std::optional<std::uint16_t> waiting_port();

  struct Wake;

 private:
  struct Entry {
    std::uint16_t port;
    std::shared_ptr<Wake> wake;
  };
  std::mutex mutex_;
  std::optional<Entry> active_;
  std::vector<std::jthread> threads_;
};

}  // namespace ql::auth
