/*
 * Provides the TCP pieces of a small server that is reachable only from this machine: a listening
 * socket, a wait that another thread can end, and accepting, reading and answering. A caller
 * listens once, then loops over wait_readable and passes the sockets it marks to accept_connection
 * or read_available. Sockets start out non-blocking, so a stale readiness report gives `nothing`
 * and does not stall the loop. answer_and_finish comes last on a connection, since it ends the
 * sending side.
 */
#include "platform/loopback_tcp.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "platform/posix/native_handle.hpp"

namespace ql::platform {

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    if (handle_ != kNoHandle) ::close(static_cast<int>(handle_));
    handle_ = std::exchange(other.handle_, kNoHandle);
  }
  return *this;
}

Socket::~Socket() {
  if (handle_ != kNoHandle) ::close(static_cast<int>(handle_));
}

std::optional<LoopbackListen> listen_on_loopback() {
  Socket socket =
      NativeHandle::socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket.valid()) return std::nullopt;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port; getsockname below reads back which one it was, in
  // network byte order.
  address.sin_port = 0;
  if (::bind(NativeHandle::fd(socket), reinterpret_cast<sockaddr*>(&address), sizeof address) !=
          0 ||
      ::listen(NativeHandle::fd(socket), 128) != 0)
    return std::nullopt;
  socklen_t length = sizeof address;
  if (::getsockname(NativeHandle::fd(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return std::nullopt;
  return LoopbackListen{std::move(socket), ntohs(address.sin_port)};
}

// The eventfd holds a counter that poll reports as readable while it is above zero, so a ring that
// comes before the wait is not lost. wait_readable does not reset it.
WakeEvent::WakeEvent() : handle_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeEvent::~WakeEvent() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

void WakeEvent::ring() {
  const std::uint64_t one = 1;
  (void)!::write(static_cast<int>(handle_), &one, sizeof one);
}

Readable wait_readable(const WakeEvent& wake, std::span<const Socket* const> sockets,
                       std::chrono::milliseconds timeout) {
  std::vector<pollfd> polled{{NativeHandle::fd(wake), POLLIN, 0}};
  for (const Socket* socket : sockets) polled.push_back({NativeHandle::fd(*socket), POLLIN, 0});
  // poll takes a negative time-out as endless, so -5 ms becomes 0. Longer waits are cut to 60
  // seconds, so a return with nothing ready does not prove that `timeout` has passed.
  const int wait = static_cast<int>(std::clamp<long long>(timeout.count(), 0, 60'000));
  Readable ready{.woken = false, .sockets = std::vector<bool>(sockets.size(), false)};
  if (::poll(polled.data(), polled.size(), wait) <= 0) return ready;
  ready.woken = polled[0].revents != 0;
  // Slot 0 is the wake event, so socket i is in slot i + 1. Hang-ups and errors count as readable
  // too, and the next read then reports them.
  for (std::size_t i = 0; i < sockets.size(); ++i) ready.sockets[i] = polled[i + 1].revents != 0;
  return ready;
}

std::pair<AcceptOutcome, Socket> accept_connection(const Socket& listening) {
  Socket connection = NativeHandle::socket(
      ::accept4(NativeHandle::fd(listening), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (connection.valid()) return {AcceptOutcome::accepted, std::move(connection)};
  // Out of descriptors is not transient: the waiting connection stays queued, so every later
  // wait would wake at once and fail again.
  const bool transient =
      errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED;
  return {transient ? AcceptOutcome::nothing : AcceptOutcome::failed, Socket()};
}

ReadOutcome read_available(const Socket& connection, std::string& into, std::size_t max) {
  // `max` must be above 0: a receive of zero bytes returns 0, which would be taken for a closed
  // connection.
  std::string piece(max, '\0');
  const ssize_t n = ::recv(NativeHandle::fd(connection), piece.data(), piece.size(), 0);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
    return ReadOutcome::nothing;
  if (n < 0) return ReadOutcome::failed;
  if (n == 0) return ReadOutcome::closed;
  into.append(piece.data(), static_cast<std::size_t>(n));
  return ReadOutcome::data;
}

void answer_and_finish(const Socket& connection, std::string_view bytes, std::size_t drain_limit,
                       std::chrono::milliseconds drain_wait) {
  const int fd = NativeHandle::fd(connection);
  const int flags = ::fcntl(fd, F_GETFL);
  // Blocking mode lets send wait for a slow peer, for up to one second per call; when that runs
  // out, send fails and the rest of the answer is dropped.
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  timeval send_timeout{.tv_sec = 1, .tv_usec = 0};
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout);
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  (void)::shutdown(fd, SHUT_WR);
  // With a wait, each receive may block that long: 1500 ms becomes 1 s and 500000 µs. A zero
  // time-out would mean waiting forever, so without a wait the socket goes back to non-blocking
  // and only what has already arrived is drained.
  if (drain_wait.count() > 0) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(drain_wait).count();
    timeval timeout{.tv_sec = static_cast<time_t>(us / 1'000'000),
                    .tv_usec = static_cast<suseconds_t>(us % 1'000'000)};
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  } else if (flags >= 0) {
    (void)::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  }
  std::array<char, 1024> sink{};
  // Closing a TCP socket with unread input can reset the connection and cost the peer the answer,
  // so input is read and thrown away first. The limit is tested between reads of up to 1024 bytes:
  // with a limit of 1500, two full reads take 2048.
  for (std::size_t drained = 0; drained < drain_limit;) {
    const ssize_t n = ::recv(fd, sink.data(), sink.size(), 0);
    if (n <= 0) break;
    drained += static_cast<std::size_t>(n);
  }
}

}  // namespace ql::platform
