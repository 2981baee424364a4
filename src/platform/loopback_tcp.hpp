// TCP on the IPv4 loopback address for small local listeners: a listening socket on 127.0.0.1 at
// a port the system picks, non-blocking accepts and reads, a wake-up event for a poll, and the
// answer-then-close of a connection with a bounded read-away of what the peer still sends.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ql::platform {

struct NativeHandle;

// A socket, closed when dropped.
class Socket {
 public:
  Socket() = default;
  Socket(Socket&& other) noexcept : handle_(std::exchange(other.handle_, kNoHandle)) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();
  bool valid() const { return handle_ != kNoHandle; }

 private:
  friend struct NativeHandle;
  static constexpr std::intptr_t kNoHandle = -1;
  explicit Socket(std::intptr_t handle) : handle_(handle) {}

  std::intptr_t handle_ = kNoHandle;
};

struct LoopbackListen {
  Socket socket;
  std::uint16_t port = 0;
};
// Bound to 127.0.0.1 port 0, listening with a backlog of 128; none on any failure.
std::optional<LoopbackListen> listen_on_loopback();

// An event a poll can wait for, set from any thread.
class WakeEvent {
 public:
  WakeEvent();
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;
  ~WakeEvent();
  void ring();

 private:
  friend struct NativeHandle;
  std::intptr_t handle_ = -1;
};

// What woke a wait: the event, and which of the sockets have input (or were closed).
struct Readable {
  bool woken = false;
  std::vector<bool> sockets;
};
// Waits until the event rings, one of `sockets` has input (or is closed) or the time-out
// passes. A failed wait reports nothing ready.
Readable wait_readable(const WakeEvent& wake, std::span<const Socket* const> sockets,
                       std::chrono::milliseconds timeout);

enum class AcceptOutcome { accepted, nothing, failed };
// A waiting connection, non-blocking. `nothing` covers the transient failures (none waiting, an
// aborted connection); running out of descriptors is a failure.
std::pair<AcceptOutcome, Socket> accept_connection(const Socket& listening);

// Whether the other end of an accepted loopback connection is a socket of this process's own
// user (on Linux its owner in the kernel's TCP table; on Windows the owner of the process that
// holds the connection). False when the owner cannot be found.
bool peer_is_this_user(const Socket& connection);

enum class ReadOutcome { data, nothing, closed, failed };
// Appends at most `max` bytes that have arrived.
ReadOutcome read_available(const Socket& connection, std::string& into, std::size_t max);

// Writes `bytes` (waiting at most 1 s for room), ends the sending side, then reads away what
// the peer still sends, at most `drain_limit` bytes, each read waiting at most `drain_wait`
// (zero: only what has arrived). Failures are ignored; the caller closes.
void answer_and_finish(const Socket& connection, std::string_view bytes, std::size_t drain_limit,
                       std::chrono::milliseconds drain_wait);

}  // namespace ql::platform
