/*
 * Relays TCP connections from loopback listeners to the local targets and slows the answers with
 * one token bucket shared by all connections. start() binds the listeners and gives each an
 * accept_loop thread; an accepted client gets a serve thread, which connects to the target and
 * runs pump in both directions, requests on a helper thread and answers on its own. Only the
 * answer direction calls take(). ~Impl ends it: it raises the stop flag, wakes the waiting threads
 * and joins them before it closes the descriptors they use.
 */
#include "bench/link_throttle.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace ql::bench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kBlock = 16384;
// A full block of 16384 is paid for in four pieces. start() keeps the burst at least this large,
// because take() can never gather more tokens than the burst and would wait forever for a bigger
// piece.
constexpr std::size_t kPiece = 4096;  // bytes let through at a time, so that answers interleave

sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

std::uint16_t port_of(const std::string& origin) {
  const auto colon = origin.rfind(':');
  return static_cast<std::uint16_t>(std::stoul(origin.substr(colon + 1)));
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL makes a closed peer an error return here; without it SIGPIPE would end the
    // whole process.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

struct LinkThrottle::Impl {
  std::uint64_t rate = 0;
  double burst = 0;

  // Guards tokens and refilled, which the answer pumps of all connections share.
  std::mutex bucket_lock;
  std::condition_variable bucket_changed;
  double tokens = 0;
  Clock::time_point refilled = Clock::now();

  std::atomic<bool> stopping{false};
  int wake[2] = {-1, -1};  // written to on stop: every poll ends
  std::array<int, kOrigins> listeners{-1, -1, -1, -1};
  std::array<std::uint16_t, kOrigins> ports{};
  std::array<std::uint16_t, kOrigins> targets{};

  // Guards threads and sockets, which the accept loops, the serve threads and the destructor
  // change.
  std::mutex threads_lock;
  std::list<std::thread> threads;
  std::vector<int> sockets;

  // Blocks until `bytes` may pass the link; false when stopping.
  bool take(std::size_t bytes) {
    std::unique_lock lock(bucket_lock);
    while (!stopping.load()) {
      const auto now = Clock::now();
      // Refills for the time passed, up to the burst. At 300000 bytes per second the burst is
      // 30000: 10 ms add 3000 tokens, and a long idle spell still leaves 30000.
      tokens = std::min(burst, tokens + std::chrono::duration<double>(now - refilled).count() *
                                            static_cast<double>(rate));
      refilled = now;
      if (tokens >= static_cast<double>(bytes)) {
        tokens -= static_cast<double>(bytes);
        return true;
      }
      // Sleeps until the missing tokens should be there: 4096 wanted with 1096 in hand at 300000
      // per second is 10 ms. Another connection may take them first, so the loop counts again
      // after waking.
      const double wait = (static_cast<double>(bytes) - tokens) / static_cast<double>(rate);
      bucket_changed.wait_for(lock, std::chrono::duration<double>(wait));
    }
    return false;
  }

  // True when `fd` has input (or is closed); false when stopping.
  bool readable(int fd) const {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
    while (true) {
      const int n = ::poll(fds, 2, -1);
      if (stopping.load()) return false;
      // An interrupted poll returns -1 and goes round again.
      if (n > 0) return (fds[1].revents & POLLIN) == 0;
    }
  }

  // Copies one direction until end of input, an error or stopping, then passes the end on by
  // closing only the sending side of `to`, so the opposite direction can still finish its answer.
  void pump(int from, int to, bool shaped) {
    std::vector<char> block(kBlock);
    while (readable(from)) {
      const ssize_t n = ::recv(from, block.data(), block.size(), 0);
      if (n <= 0) break;
      bool sent = true;
      for (std::size_t at = 0; sent && at < static_cast<std::size_t>(n); at += kPiece) {
        const std::size_t piece = std::min(kPiece, static_cast<std::size_t>(n) - at);
        sent = (!shaped || take(piece)) && write_all(to, block.data() + at, piece);
      }
      if (!sent) break;
    }
    ::shutdown(to, SHUT_WR);
    ::shutdown(from, SHUT_RD);
  }

  void serve(int client, std::uint16_t target) {
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback_address(target);
    if (server < 0 ||
        ::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      if (server >= 0) ::close(server);
      ::close(client);
      return;
    }
    {
      std::lock_guard guard(threads_lock);
      sockets.push_back(server);
    }
    std::thread upstream([this, client, server] { pump(client, server, false); });
    pump(server, client, true);
    upstream.join();
  }

  void accept_loop(std::size_t origin) {
    while (readable(listeners[origin])) {
      const int client = ::accept4(listeners[origin], nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::lock_guard guard(threads_lock);
      // Checked under the lock the destructor takes after raising the flag: a thread is either
      // listed before the destructor collects the list, and so joined, or never started.
      if (stopping.load()) {
        ::close(client);
        break;
      }
      sockets.push_back(client);
      threads.emplace_back([this, client, target = targets[origin]] { serve(client, target); });
    }
  }

  ~Impl() {
    stopping.store(true);
    // Nobody reads this byte, so the pipe stays readable and one write wakes every poll.
    if (wake[1] >= 0) (void)!::write(wake[1], "x", 1);
    bucket_changed.notify_all();
    std::list<std::thread> running;
    {
      std::lock_guard guard(threads_lock);
      for (const int fd : sockets) ::shutdown(fd, SHUT_RDWR);
      // Joined from a private list without the lock, since a serve thread may still need
      // threads_lock to finish.
      running.swap(threads);
    }
    for (auto& thread : running) thread.join();
    for (const int fd : sockets) ::close(fd);
    for (const int fd : listeners) {
      if (fd >= 0) ::close(fd);
    }
    for (const int fd : wake) {
      if (fd >= 0) ::close(fd);
    }
  }
};

LinkThrottle::LinkThrottle(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Defined here because destroying the unique_ptr needs the complete Impl.
LinkThrottle::~LinkThrottle() = default;

std::expected<std::unique_ptr<LinkThrottle>, std::string> LinkThrottle::start(
    const std::array<std::string, kOrigins>& origins, std::uint64_t bytes_per_second) {
  if (bytes_per_second == 0) return std::unexpected(std::string("the link needs a rate"));
  auto impl = std::make_unique<Impl>();
  impl->rate = bytes_per_second;
  impl->burst = std::max(static_cast<double>(bytes_per_second) / 10, static_cast<double>(kPiece));
  if (::pipe2(impl->wake, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe failed"));
  for (std::size_t i = 0; i < kOrigins; ++i) {
    impl->targets[i] = port_of(origins[i]);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    impl->listeners[i] = fd;
    // Port 0 lets the kernel choose; getsockname then reads the chosen port back.
    sockaddr_in address = loopback_address(0);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 256) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return std::unexpected(std::string("the link's relay cannot listen"));
    }
    impl->ports[i] = ntohs(address.sin_port);
  }
  // Threads start only when all listeners, ports and targets are filled in, as they read them
  // without a lock. The reference stays valid because moving the unique_ptr does not move the
  // Impl.
  Impl& shared = *impl;
  {
    std::lock_guard guard(shared.threads_lock);
    for (std::size_t i = 0; i < kOrigins; ++i) {
      shared.threads.emplace_back([&shared, i] { shared.accept_loop(i); });
    }
  }
  return std::unique_ptr<LinkThrottle>(new LinkThrottle(std::move(impl)));
}

std::array<std::string, LinkThrottle::kOrigins> LinkThrottle::origins() const {
  std::array<std::string, kOrigins> out;
  for (std::size_t i = 0; i < kOrigins; ++i) {
    out[i] = "http://127.0.0.1:" + std::to_string(impl_->ports[i]);
  }
  return out;
}

}  // namespace ql::bench
