// A plain TCP client of 127.0.0.1 for the loopback listener's tests and their child program,
// written against the system's own sockets (Winsock or BSD sockets), blocking.
#pragma once

#ifdef _WIN32
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ql::testing {

class LoopbackClient {
 public:
#ifdef _WIN32
  using Native = SOCKET;
  static constexpr Native kNone = INVALID_SOCKET;
#else
  using Native = int;
  static constexpr Native kNone = -1;
#endif

  // Connected to 127.0.0.1:`port`; an empty client when that fails.
  explicit LoopbackClient(std::uint16_t port) {
#ifdef _WIN32
    WSADATA data{};
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
#endif
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (socket_ == kNone) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
      close();
  }
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;
  ~LoopbackClient() {
    close();
  }

  bool connected() const {
    return socket_ != kNone;
  }

  bool send_text(std::string_view text) {
    while (!text.empty()) {
      const auto n = ::send(socket_, text.data(), static_cast<int>(text.size()), 0);
      if (n <= 0) return false;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Ends the sending side: the listener reads the end of the stream.
  void finish_sending() {
#ifdef _WIN32
    ::shutdown(socket_, SD_SEND);
#else
    ::shutdown(socket_, SHUT_WR);
#endif
  }

  // Everything the other side sends until it closes; none when a receive fails.
  std::optional<std::string> receive_to_end() {
    std::string text;
    char buffer[1024];
    while (true) {
      const auto n = ::recv(socket_, buffer, static_cast<int>(sizeof buffer), 0);
      if (n < 0) return std::nullopt;
      if (n == 0) return text;
      text.append(buffer, static_cast<std::size_t>(n));
    }
  }

  void close() {
    if (socket_ == kNone) return;
#ifdef _WIN32
    ::closesocket(socket_);
#else
    ::close(socket_);
#endif
    socket_ = kNone;
  }

 private:
  Native socket_ = kNone;
};

}  // namespace ql::testing
