#include "platform/local_channel.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/posix/fd_io.hpp"
#include "platform/posix/no_follow.hpp"

namespace ql::platform {

struct LocalChannelListener::State {
  UniqueFd socket;
  UniqueFd wake_read;
  UniqueFd wake_write;
  std::filesystem::path path;  // removed at the end, once bound

  ~State() {
    socket = UniqueFd();
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove(path, ec);
  }
};

struct LocalChannelConnection::State {
  UniqueFd socket;
};

void LocalChannelListener::Drop::operator()(State* state) const {
  delete state;
}
void LocalChannelConnection::Drop::operator()(State* state) const {
  delete state;
}

namespace {

// The one byte that tells a peer its line was taken.
constexpr char kChannelAcknowledgement = '1';

bool channel_peer_is_this_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

int poll_milliseconds(std::chrono::milliseconds time_out) {
  return static_cast<int>(std::clamp<long long>(time_out.count(), 0, 24 * 3600 * 1000));
}

std::optional<sockaddr_un> channel_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof addr.sun_path) return std::nullopt;
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return addr;
}

std::filesystem::path channel_socket_path(const std::filesystem::path& folder,
                                          std::string_view name) {
  return folder / (std::string(name) + ".sock");
}

// One peer's connection while its line arrives.
struct ChannelPeer {
  UniqueFd fd;
  std::string text;
  std::chrono::steady_clock::time_point deadline;
};

// Reads what is waiting from `peer`, hands a complete line to `take`, and answers whether the
// connection is still waited on.
bool read_channel_peer(ChannelPeer& peer, const LocalChannelLimits& limits,
                       const LocalChannelListener::TakeLine& take) {
  char buffer[4096];
  const ssize_t n = ::recv(peer.fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
  if (n <= 0) return false;
  peer.text.append(buffer, static_cast<std::size_t>(n));
  const auto nl = peer.text.find('\n');
  if (nl == std::string::npos) return peer.text.size() < limits.max_line;
  if (nl + 1 > limits.max_line) return false;
  const int fd = peer.fd.get();
  take(std::string_view(peer.text).substr(0, nl),
       [fd] { (void)::send(fd, &kChannelAcknowledgement, 1, MSG_DONTWAIT | MSG_NOSIGNAL); });
  return false;
}

}  // namespace

void LocalChannelListener::stop() {
  if (state_) (void)write_all(state_->wake_write.get(), "x");
}

void LocalChannelListener::serve(const LocalChannelLimits& limits, const TakeLine& take) {
  using Clock = std::chrono::steady_clock;
  std::vector<ChannelPeer> peers;
  for (;;) {
    std::vector<pollfd> polled{{state_->wake_read.get(), POLLIN, 0},
                               {state_->socket.get(), POLLIN, 0}};
    for (const auto& peer : peers) polled.push_back({peer.fd.get(), POLLIN, 0});
    int timeout = -1;
    const auto now = Clock::now();
    for (const auto& peer : peers) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          std::max(peer.deadline - now, Clock::duration{}));
      if (timeout < 0 || left.count() < timeout) timeout = static_cast<int>(left.count());
    }
    if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) return;
    if (polled[0].revents != 0) return;  // stopped

    std::vector<ChannelPeer> kept;
    for (std::size_t i = 0; i < peers.size(); ++i) {
      const bool alive = polled[i + 2].revents == 0 || read_channel_peer(peers[i], limits, take);
      if (alive && Clock::now() < peers[i].deadline) kept.push_back(std::move(peers[i]));
    }
    peers = std::move(kept);

    if (polled[1].revents & POLLIN) {
      for (;;) {
        UniqueFd conn(
            ::accept4(state_->socket.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!conn) break;
        // Too many peers at once, or a peer of another user: dropped at once.
        if (peers.size() >= limits.max_peers || !channel_peer_is_this_user(conn.get())) continue;
        peers.push_back({std::move(conn), {}, Clock::now() + limits.time_out});
      }
    }
  }
}

bool LocalChannelConnection::hand_over(std::string_view line,
                                       std::chrono::milliseconds time_out) const {
  const int fd = state_->socket.get();
  if (!send_all(fd, line)) return false;
  pollfd p{fd, POLLIN, 0};
  int r;
  do r = ::poll(&p, 1, poll_milliseconds(time_out));
  while (r < 0 && errno == EINTR);
  char ack = 0;
  return r > 0 && ::recv(fd, &ack, 1, 0) == 1 && ack == kChannelAcknowledgement;
}

std::expected<std::variant<LocalChannelListener, LocalChannelConnection>, ChannelError>
claim_local_channel(const std::filesystem::path& folder, std::string_view name,
                    std::chrono::milliseconds time_out) {
  const auto fail = [](ChannelStep step) {
    return std::unexpected(ChannelError{step, last_os_error()});
  };
  const auto socket_path = channel_socket_path(folder, name);
  const auto addr = channel_address(socket_path);
  if (!addr)
    return std::unexpected(ChannelError{ChannelStep::place, os_error_from_code(ENAMETOOLONG)});

  // Two starts at the same moment: one of them binds, the other then connects.
  UniqueFd lock(
      ::open((folder / (std::string(name) + ".lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock || ::flock(lock.get(), LOCK_EX) != 0) return fail(ChannelStep::lock);

  UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!client) return fail(ChannelStep::open);
  // A listener that is stopped or busy must not hold this start forever: connecting and sending
  // give up after the time-out.
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(time_out).count();
  const timeval limit{static_cast<time_t>(us / 1'000'000),
                      static_cast<suseconds_t>(us % 1'000'000)};
  (void)::setsockopt(client.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) {
    if (!channel_peer_is_this_user(client.get()))
      return std::unexpected(ChannelError{ChannelStep::other_user, os_error_from_code(EPERM)});
    return LocalChannelConnection(
        std::unique_ptr<LocalChannelConnection::State, LocalChannelConnection::Drop>(
            new LocalChannelConnection::State{std::move(client)}));
  }
  if (errno == EAGAIN || errno == EINPROGRESS) return fail(ChannelStep::busy);
  if (errno != ECONNREFUSED && errno != ENOENT) return fail(ChannelStep::connect);

  ::unlink(socket_path.c_str());  // left by a listener that ended abnormally
  std::unique_ptr<LocalChannelListener::State, LocalChannelListener::Drop> state(
      new LocalChannelListener::State());
  state->socket = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!state->socket) return fail(ChannelStep::open);
  if (::bind(state->socket.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0)
    return fail(ChannelStep::listen);
  state->path = socket_path;  // from here on the listener removes it
  if (::listen(state->socket.get(), 16) != 0) return fail(ChannelStep::listen);
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return fail(ChannelStep::listen);
  state->wake_read = UniqueFd(wake[0]);
  state->wake_write = UniqueFd(wake[1]);
  return LocalChannelListener(std::move(state));
}

namespace {

// $XDG_CACHE_HOME, else ~/.cache (HOME, else the user's home in the password database).
std::expected<std::filesystem::path, std::string> user_cache_folder() {
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && cache[0] == '/')
    return std::filesystem::path(cache);
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') {
    const passwd* entry = ::getpwuid(::getuid());
    home = entry != nullptr ? entry->pw_dir : nullptr;
  }
  if (!home || home[0] != '/')
    return std::unexpected(
        std::string("no private folder for the instance socket: neither "
                    "XDG_RUNTIME_DIR nor a home folder is known"));
  return std::filesystem::path(home) / ".cache";
}

std::string os_failure(const char* what) {
  return std::string(what) + ": " + last_os_error().message();
}

// Creates `folder` 0700 when missing; refused when it is not a private folder of this user.
std::expected<std::filesystem::path, std::string> private_channel_folder(
    const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(os_failure("cannot create the instance folder"));
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0)
    return std::unexpected(os_failure("cannot inspect the instance folder"));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
    return std::unexpected("the instance folder " + folder.string() +
                           " is not a private folder of this user");
  return folder;
}

}  // namespace

std::expected<std::filesystem::path, std::string> local_channel_folder(std::string_view program,
                                                                       std::string_view name) {
  // The first folder whose socket path a Unix domain socket takes: the runtime directory's, else
  // one in the user's own cache folder, else one of this user's in the temporary folder. A
  // runtime directory deep below a long path (a sandbox inside a deep checkout) falls back like
  // a missing one. The shared temporary folder comes last: another user could take a name there
  // first.
  const auto fits = [name](const std::filesystem::path& folder) {
    return channel_address(channel_socket_path(folder, name)).has_value();
  };
  const std::string own(program);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/' && fits(std::filesystem::path(runtime) / own))
    return private_channel_folder(std::filesystem::path(runtime) / own);
  auto cache = user_cache_folder();
  if (cache && fits(*cache / own)) {
    std::error_code ec;
    std::filesystem::create_directories(*cache, ec);
    if (ec) return std::unexpected("cannot create " + cache->string() + ": " + ec.message());
    return private_channel_folder(*cache / own);
  }
  const char* temporary = std::getenv("TMPDIR");
  const std::filesystem::path temporary_root =
      temporary && temporary[0] == '/' ? temporary : "/tmp";
  return private_channel_folder(temporary_root / (own + "-" + std::to_string(::getuid())));
}

}  // namespace ql::platform
