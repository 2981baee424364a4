// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
// clang-format on

#include "platform/loopback_tcp.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/windows/current_user.hpp"
#include "platform/windows/file_io.hpp"
#include "platform/windows/native_handle.hpp"

namespace ql::platform {
namespace {

// Winsock is started once for the process and left running until it ends.
bool winsock_ready() {
  // The static initialiser runs once even when several threads arrive together, and its result is
  // kept: a failed start is not retried, and later calls return false.
  static const bool ready = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

SOCKET raw(const Socket& socket) {
  return static_cast<SOCKET>(NativeHandle::socket_of(socket));
}

// A TCP or UDP socket on IPv4 that no child process inherits.
SOCKET new_socket(int type, int protocol) {
  // A failed Winsock start and a failed creation both give INVALID_SOCKET, so callers need one
  // check.
  if (!winsock_ready()) return INVALID_SOCKET;
  return WSASocketW(AF_INET, type, protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
}

bool set_blocking(SOCKET s, bool blocking) {
  // FIONBIO takes nonzero for non-blocking, the opposite sense of the parameter.
  u_long non_blocking = blocking ? 0 : 1;
  return ioctlsocket(s, FIONBIO, &non_blocking) == 0;
}

// Takes the port in host order. Port 0 lets bind pick a free one, which the caller must then read
// back with getsockname.
sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

void set_timeout(SOCKET s, int option, std::chrono::milliseconds timeout) {
  // Winsock takes a timeout of 0 as no limit, so the lower bound is 1 ms: 0 becomes 1, and 90000
  // becomes 60000.
  const DWORD ms = static_cast<DWORD>(std::clamp<long long>(timeout.count(), 1, 60'000));
  (void)setsockopt(s, SOL_SOCKET, option, reinterpret_cast<const char*>(&ms), sizeof ms);
}

// The system's table of TCP connections of one address family with their owning processes.
std::optional<std::vector<std::byte>> owner_table(ULONG family) {
  std::vector<std::byte> table;
  ULONG size = 0;
  DWORD status = ERROR_INSUFFICIENT_BUFFER;
  // The first pass offers no buffer and learns the needed size. The table can grow between two
  // calls, so a buffer that has become too small is resized and tried again, up to four calls in
  // all.
  for (int attempt = 0; attempt < 4 && status == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
    table.resize(size);
    status = GetExtendedTcpTable(table.empty() ? nullptr : table.data(), &size, FALSE, family,
                                 TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
  }
  if (status != NO_ERROR || table.empty()) return std::nullopt;
  return table;
}

// ::ffff:a.b.c.d, the IPv4 address as a dual-stack socket's connection shows it.
std::array<UCHAR, 16> v4_mapped(const in_addr& address) {
  std::array<UCHAR, 16> mapped{};
  mapped[10] = 0xFF;
  mapped[11] = 0xFF;
  std::memcpy(mapped.data() + 12, &address, 4);
  return mapped;
}

// The id of the process that holds the TCP connection from `local` to `remote` (both IPv4, ports
// in network order), from the IPv4 table, else as a v4-mapped connection of the IPv6 table.
std::optional<DWORD> connection_owner(const sockaddr_in& local, const sockaddr_in& remote) {
  if (const auto table = owner_table(AF_INET)) {
    const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table->data());
    for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
      const MIB_TCPROW_OWNER_PID& row = rows->table[i];
      // The row's ports are DWORDs whose low 16 bits hold the port in network order. The upper
      // bits may hold anything, so they are cut off before comparing.
      if (row.dwLocalAddr == local.sin_addr.s_addr &&
          static_cast<u_short>(row.dwLocalPort) == local.sin_port &&
          row.dwRemoteAddr == remote.sin_addr.s_addr &&
          static_cast<u_short>(row.dwRemotePort) == remote.sin_port)
        return row.dwOwningPid;
    }
  }
  if (const auto table = owner_table(AF_INET6)) {
    const auto local_mapped = v4_mapped(local.sin_addr), remote_mapped = v4_mapped(remote.sin_addr);
    const auto* rows = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(table->data());
    for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
      const MIB_TCP6ROW_OWNER_PID& row = rows->table[i];
      if (std::memcmp(row.ucLocalAddr, local_mapped.data(), 16) == 0 &&
          static_cast<u_short>(row.dwLocalPort) == local.sin_port &&
          std::memcmp(row.ucRemoteAddr, remote_mapped.data(), 16) == 0 &&
          static_cast<u_short>(row.dwRemotePort) == remote.sin_port)
        return row.dwOwningPid;
    }
  }
  return std::nullopt;
}

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    // The socket held so far is closed first, or it would leak; the self-assignment check keeps
    // that from closing the one being moved.
    if (handle_ != kNoHandle) closesocket(static_cast<SOCKET>(handle_));
    handle_ = std::exchange(other.handle_, kNoHandle);
  }
  return *this;
}

Socket::~Socket() {
  if (handle_ != kNoHandle) closesocket(static_cast<SOCKET>(handle_));
}

std::optional<LoopbackListen> listen_on_loopback() {
  // The Socket owns the handle from here on, so each early return below closes it.
  Socket socket = NativeHandle::socket(new_socket(SOCK_STREAM, IPPROTO_TCP));
  if (!socket.valid()) return std::nullopt;
  const SOCKET s = raw(socket);
  // No other program may bind the same address and port while the listener holds it.
  const BOOL exclusive = TRUE;
  sockaddr_in address = loopback_address(0);
  // The exclusive option has to be set before bind to take effect. Non-blocking mode lets
  // accept_connection return when the waiting client has already gone.
  if (setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                 sizeof exclusive) != 0 ||
      !set_blocking(s, false) ||
      bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(s, 128) != 0)
    return std::nullopt;
  int length = sizeof address;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
  return LoopbackListen{std::move(socket), ntohs(address.sin_port)};
}

// The event is a UDP socket on the loopback address that sends itself one datagram when rung:
// it stays readable from then on, as an event that is never reset.
WakeEvent::WakeEvent() {
  const SOCKET s = new_socket(SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return;
  sockaddr_in address = loopback_address(0);
  int length = sizeof address;
  // The order matters: bind picks the port, getsockname reads it, and connecting the socket to
  // that same address lets ring use a plain send. Being connected, it also takes datagrams from
  // its own address only.
  if (bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      !set_blocking(s, false)) {
    closesocket(s);
    return;
  }
  NativeHandle::set(*this, s);
}

WakeEvent::~WakeEvent() {
  if (handle_ != -1) closesocket(static_cast<SOCKET>(NativeHandle::socket_of(*this)));
}

void WakeEvent::ring() {
  // The byte's value is irrelevant, since wait_readable looks at readiness and does not receive
  // it. Ringing again leaves the event just as readable.
  const char one = 1;
  (void)send(static_cast<SOCKET>(NativeHandle::socket_of(*this)), &one, 1, 0);
}

Readable wait_readable(const WakeEvent& wake, std::span<const Socket* const> sockets,
                       std::chrono::milliseconds timeout) {
  // The wake event takes slot 0, so sockets[i] is found at polled[i + 1].
  std::vector<WSAPOLLFD> polled{
      {static_cast<SOCKET>(NativeHandle::socket_of(wake)), POLLRDNORM, 0}};
  for (const Socket* socket : sockets) polled.push_back({raw(*socket), POLLRDNORM, 0});
  // A negative timeout would make WSAPoll wait without end, so it becomes 0. Waits above a minute
  // are cut to one, so a caller may get an empty result early.
  const int wait = static_cast<int>(std::clamp<long long>(timeout.count(), 0, 60'000));
  Readable ready{.woken = false, .sockets = std::vector<bool>(sockets.size(), false)};
  // A timeout and a failed poll look the same to the caller: nothing woken, nothing readable.
  if (WSAPoll(polled.data(), static_cast<ULONG>(polled.size()), wait) <= 0) return ready;
  ready.woken = polled[0].revents != 0;
  // Any returned flag counts, including hang-up and error, so that the caller's next read finds
  // out that a connection has ended.
  for (std::size_t i = 0; i < sockets.size(); ++i) ready.sockets[i] = polled[i + 1].revents != 0;
  return ready;
}

std::pair<AcceptOutcome, Socket> accept_connection(const Socket& listening) {
  Socket connection = NativeHandle::socket(accept(raw(listening), nullptr, nullptr));
  if (connection.valid()) {
    (void)SetHandleInformation(reinterpret_cast<HANDLE>(raw(connection)), HANDLE_FLAG_INHERIT, 0);
    // On failure the local Socket closes the accepted connection.
    if (!set_blocking(raw(connection), false)) return {AcceptOutcome::failed, Socket()};
    return {AcceptOutcome::accepted, std::move(connection)};
  }
  // Out of sockets or buffers is not transient: the waiting connection stays queued, so every
  // later wait would wake at once and fail again.
  const int error = WSAGetLastError();
  const bool transient = error == WSAEWOULDBLOCK || error == WSAEINTR || error == WSAECONNRESET;
  return {transient ? AcceptOutcome::nothing : AcceptOutcome::failed, Socket()};
}

// Answers false whenever an address, the owning process or a user cannot be determined.
bool peer_is_this_user(const Socket& connection) {
  sockaddr_in local{}, peer{};
  int local_length = sizeof local, peer_length = sizeof peer;
  if (getsockname(raw(connection), reinterpret_cast<sockaddr*>(&local), &local_length) != 0 ||
      getpeername(raw(connection), reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0 ||
      local.sin_family != AF_INET || peer.sin_family != AF_INET)
    return false;
  // The peer's own entry: its local address is our remote one and the other way round.
  const auto owner = connection_owner(peer, local);
  if (!owner) return false;
  // A connection from this very process needs no user lookup.
  if (*owner == GetCurrentProcessId()) return true;
  const auto user = current_user_sid();
  if (!user) return false;
  const UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, *owner));
  return process && process_runs_as(process.get(), *user);
}

ReadOutcome read_available(const Socket& connection, std::string& into, std::size_t max) {
  // Reading into a separate buffer leaves the caller's text untouched unless data arrived.
  std::string piece(max, '\0');
  const int n = recv(raw(connection), piece.data(),
                     static_cast<int>(std::min<std::size_t>(piece.size(), 1 << 30)), 0);
  if (n < 0 && (WSAGetLastError() == WSAEWOULDBLOCK || WSAGetLastError() == WSAEINTR))
    return ReadOutcome::nothing;
  if (n < 0) return ReadOutcome::failed;
  // The peer has ended its sending side. A max of 0 could also end up here, so callers should pass
  // a positive one.
  if (n == 0) return ReadOutcome::closed;
  into.append(piece.data(), static_cast<std::size_t>(n));
  return ReadOutcome::data;
}

// Sends the answer, ends the sending side, then reads off what the peer still sends: closing with
// unread input can reset the connection and lose the answer before the peer has read it. The
// socket itself stays open for its owner to close.
void answer_and_finish(const Socket& connection, std::string_view bytes, std::size_t drain_limit,
                       std::chrono::milliseconds drain_wait) {
  const SOCKET s = raw(connection);
  (void)set_blocking(s, true);
  // Applies to each send call, not to the whole answer, and needs the blocking mode set above.
  set_timeout(s, SO_SNDTIMEO, std::chrono::seconds(1));
  while (!bytes.empty()) {
    const int n =
        send(s, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 30)), 0);
    // A failed or timed-out send drops the rest of the answer, but the shutdown and drain still
    // follow.
    if (n <= 0) break;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  (void)shutdown(s, SD_SEND);
  // Without a wait, non-blocking mode takes just what has already arrived; set_timeout would turn
  // 0 into 1 ms.
  if (drain_wait.count() > 0) {
    set_timeout(s, SO_RCVTIMEO, drain_wait);
  } else {
    (void)set_blocking(s, false);
  }
  std::array<char, 1024> sink{};
  // The limit is checked between reads, so it can be overshot by less than one buffer: with a
  // limit of 1500, two full reads drain 2048 bytes.
  for (std::size_t drained = 0; drained < drain_limit;) {
    const int n = recv(s, sink.data(), static_cast<int>(sink.size()), 0);
    if (n <= 0) break;
    drained += static_cast<std::size_t>(n);
  }
}

}  // namespace ql::platform
