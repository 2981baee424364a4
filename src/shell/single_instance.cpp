#include "shell/single_instance.hpp"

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
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/posix/fd_io.hpp"
#include "platform/posix/no_follow.hpp"

namespace ql::shell {
namespace {

constexpr int kTimeoutMs = 5000;
constexpr char kSocketName[] = "instance.sock";

std::string os_error(const char* what) {
  const int e = errno;
  return std::string(what) + ": " + std::strerror(e) + " (os error " + std::to_string(e) + ")";
}

using platform::UniqueFd;

bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

bool wait_for(int fd, short events) {
  pollfd p{fd, events, 0};
  int r;
  do r = ::poll(&p, 1, kTimeoutMs);
  while (r < 0 && errno == EINTR);
  return r > 0;
}

// One connection of a later start while its message arrives.
struct Pending {
  UniqueFd fd;
  std::string text;
  std::chrono::steady_clock::time_point deadline;
};

constexpr std::size_t kMaxPending = 16;

// Reads what is waiting on `p`; the complete message once its line feed came, or an empty
// optional while it is still arriving. False in `alive` when the connection is done with.
std::optional<InstanceMessage> receive(Pending& p, bool& alive) {
  char buffer[4096];
  const ssize_t n = ::recv(p.fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return std::nullopt;
  alive = false;
  if (n <= 0) return std::nullopt;
  p.text.append(buffer, static_cast<std::size_t>(n));
  const auto nl = p.text.find('\n');
  if (nl == std::string::npos) {
    alive = p.text.size() < kMaxInstanceMessage;
    return std::nullopt;
  }
  if (nl + 1 > kMaxInstanceMessage) return std::nullopt;
  auto message = parse_instance_message(std::string_view(p.text).substr(0, nl));
  if (message) (void)::send(p.fd.get(), "1", 1, MSG_DONTWAIT | MSG_NOSIGNAL);
  return message;
}

std::optional<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof addr.sun_path) return std::nullopt;
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return addr;
}

}  // namespace

InstanceListener::InstanceListener(int fd, std::filesystem::path socket_path)
    : fd_(fd), path_(std::move(socket_path)) {
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
}

InstanceListener::~InstanceListener() {
  if (reader_.joinable()) {
    (void)platform::write_all(wake_[1], "x");
    reader_.join();
  }
  for (int fd : {fd_, wake_[0], wake_[1]})
    if (fd >= 0) ::close(fd);
  std::error_code ec;
  std::filesystem::remove(path_, ec);
}

void InstanceListener::start(Deliver deliver) {
  if (reader_.joinable() || wake_[0] < 0) return;
  reader_ = std::thread([this, deliver = std::move(deliver)] { read_hand_overs(deliver); });
}

void InstanceListener::read_hand_overs(const Deliver& deliver) {
  using Clock = std::chrono::steady_clock;
  std::vector<Pending> pending;
  for (;;) {
    std::vector<pollfd> polled{{wake_[0], POLLIN, 0}, {fd_, POLLIN, 0}};
    for (const auto& p : pending) polled.push_back({p.fd.get(), POLLIN, 0});
    int timeout = -1;
    const auto now = Clock::now();
    for (const auto& p : pending) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          std::max(p.deadline - now, Clock::duration{}));
      if (timeout < 0 || left.count() < timeout) timeout = static_cast<int>(left.count());
    }
    if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) return;
    if (polled[0].revents != 0) return;  // the listener is going away

    std::vector<Pending> kept;
    for (std::size_t i = 0; i < pending.size(); ++i) {
      bool alive = true;
      if (polled[i + 2].revents != 0) {
        if (auto message = receive(pending[i], alive)) deliver(std::move(*message));
      }
      if (alive && Clock::now() < pending[i].deadline) kept.push_back(std::move(pending[i]));
    }
    pending = std::move(kept);

    if (polled[1].revents & POLLIN) {
      for (;;) {
        UniqueFd conn(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (conn.get() < 0) break;
        // Too many peers at once, or a peer of another user: dropped at once.
        if (pending.size() >= kMaxPending || !peer_is_same_user(conn.get())) continue;
        pending.push_back(
            {std::move(conn), {}, Clock::now() + std::chrono::milliseconds(kTimeoutMs)});
      }
    }
  }
}

std::optional<InstanceMessage> parse_instance_message(std::string_view text) {
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object() || !json.contains("args") || !json["args"].is_array() ||
      !json.contains("cwd") || !json["cwd"].is_string())
    return std::nullopt;
  InstanceMessage message;
  for (const auto& arg : json["args"]) {
    if (!arg.is_string()) return std::nullopt;
    message.args.push_back(arg.get<std::string>());
  }
  message.cwd = json["cwd"].get<std::string>();
  return message;
}

namespace {

// $XDG_CACHE_HOME, else ~/.cache (HOME, else the user's home in the password database).
[[nodiscard]] std::expected<std::filesystem::path, std::string> user_cache_folder() {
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

// Creates `folder` 0700 when missing; refused when it is not a private folder of this user.
[[nodiscard]] std::expected<std::filesystem::path, std::string> private_instance_folder(
    const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(os_error("cannot create the instance folder"));
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0)
    return std::unexpected(os_error("cannot inspect the instance folder"));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
    return std::unexpected("the instance folder " + folder.string() +
                           " is not a private folder of this user");
  return folder;
}

}  // namespace

std::expected<std::filesystem::path, std::string> instance_folder() {
  // The first folder whose socket path a Unix domain socket takes: the runtime directory's, else
  // one in the user's own cache folder, else one of this user's in the temporary folder ($TMPDIR,
  // else /tmp). A runtime directory deep below a long path (a sandbox inside a deep checkout)
  // falls back like a missing one. The shared temporary folder comes last: another user could
  // take a name there first.
  const auto fits = [](const std::filesystem::path& folder) {
    return socket_address(folder / kSocketName).has_value();
  };
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/' &&
      fits(std::filesystem::path(runtime) / "games.velmora.launcher"))
    return private_instance_folder(std::filesystem::path(runtime) / "games.velmora.launcher");
  auto cache = user_cache_folder();
  if (cache && fits(*cache / "games.velmora.launcher")) {
    std::error_code ec;
    std::filesystem::create_directories(*cache, ec);
    if (ec) return std::unexpected("cannot create " + cache->string() + ": " + ec.message());
    return private_instance_folder(*cache / "games.velmora.launcher");
  }
  const char* temporary = std::getenv("TMPDIR");
  const std::filesystem::path temporary_root =
      temporary && temporary[0] == '/' ? temporary : "/tmp";
  return private_instance_folder(temporary_root /
                                 ("games.velmora.launcher-" + std::to_string(::getuid())));
}

std::expected<std::variant<std::unique_ptr<InstanceListener>, HandedOver>, std::string>
acquire_single_instance(const std::filesystem::path& folder, const InstanceMessage& message) {
  const auto socket_path = folder / kSocketName;
  const auto addr = socket_address(socket_path);
  if (!addr) return std::unexpected("the instance socket path is too long");

  // Two starts at the same moment: one of them binds, the other then connects.
  UniqueFd lock(::open((folder / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lock.get() < 0 || ::flock(lock.get(), LOCK_EX) != 0)
    return std::unexpected(os_error("cannot lock the instance folder"));

  UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (client.get() < 0) return std::unexpected(os_error("cannot create a socket"));
  // A running launcher that is stopped or busy must not hold this start forever: connecting
  // and sending give up after the time-out.
  const timeval limit{kTimeoutMs / 1000, 0};
  (void)::setsockopt(client.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) {
    if (!peer_is_same_user(client.get()))
      return std::unexpected("the running launcher's socket belongs to another user");
    const nlohmann::json json{{"args", message.args}, {"cwd", message.cwd}};
    const std::string line =
        json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    if (line.size() > kMaxInstanceMessage)
      return std::unexpected("the arguments are too large to hand over to the running launcher (" +
                             std::to_string(line.size()) + " bytes, at most " +
                             std::to_string(kMaxInstanceMessage) + ")");
    char ack = 0;
    if (!platform::send_all(client.get(), line) || !wait_for(client.get(), POLLIN) ||
        ::recv(client.get(), &ack, 1, 0) != 1 || ack != '1')
      return std::unexpected("the running launcher did not take the arguments within " +
                             std::to_string(kTimeoutMs / 1000) + " seconds");
    return HandedOver{};
  }
  if (errno == EAGAIN || errno == EINPROGRESS)
    return std::unexpected("the running launcher does not answer");
  if (errno != ECONNREFUSED && errno != ENOENT)
    return std::unexpected(os_error("cannot reach the running launcher"));

  ::unlink(socket_path.c_str());  // left by a launcher that ended abnormally
  UniqueFd server(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (server.get() < 0) return std::unexpected(os_error("cannot create a socket"));
  if (::bind(server.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 ||
      ::listen(server.get(), 16) != 0)
    return std::unexpected(os_error("cannot listen for other starts"));
  return std::make_unique<InstanceListener>(server.release(), socket_path);
}

}  // namespace ql::shell
