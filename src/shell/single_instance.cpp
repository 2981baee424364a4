#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "platform/posix/fd_io.hpp"
#include "platform/posix/no_follow.hpp"

namespace ql::shell {
namespace {

constexpr std::size_t kMaxMessage = 1 << 20;
constexpr int kTimeoutMs = 5000;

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

// Reads up to and without the first line feed.
std::optional<std::string> read_line(int fd) {
  std::string out;
  char buffer[4096];
  while (out.size() <= kMaxMessage) {
    if (!wait_for(fd, POLLIN)) return std::nullopt;
    const auto n = platform::receive_some(fd, buffer, sizeof buffer);
    if (!n || *n == 0) return std::nullopt;
    out.append(buffer, *n);
    if (const auto nl = out.find('\n'); nl != std::string::npos) {
      out.resize(nl);
      return out;
    }
  }
  return std::nullopt;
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

InstanceListener::~InstanceListener() {
  if (fd_ >= 0) ::close(fd_);
  std::error_code ec;
  std::filesystem::remove(path_, ec);
}

std::optional<InstanceMessage> InstanceListener::accept_one() {
  UniqueFd conn(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
  if (conn.get() < 0 || !peer_is_same_user(conn.get())) return std::nullopt;
  const auto line = read_line(conn.get());
  if (!line) return std::nullopt;
  auto message = parse_instance_message(*line);
  if (message) (void)platform::send_all(conn.get(), "1");
  return message;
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

std::expected<std::filesystem::path, std::string> instance_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::filesystem::path folder;
  if (runtime && runtime[0] == '/')
    folder = std::filesystem::path(runtime) / "games.velmora.launcher";
  else
    folder = "/tmp/games.velmora.launcher-" + std::to_string(::getuid());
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

std::expected<std::variant<std::unique_ptr<InstanceListener>, HandedOver>, std::string>
acquire_single_instance(const std::filesystem::path& folder, const InstanceMessage& message) {
  const auto socket_path = folder / "instance.sock";
  const auto addr = socket_address(socket_path);
  if (!addr) return std::unexpected("the instance socket path is too long");

  // Two starts at the same moment: one of them binds, the other then connects.
  UniqueFd lock(::open((folder / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lock.get() < 0 || ::flock(lock.get(), LOCK_EX) != 0)
    return std::unexpected(os_error("cannot lock the instance folder"));

  UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (client.get() < 0) return std::unexpected(os_error("cannot create a socket"));
  if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) {
    if (!peer_is_same_user(client.get()))
      return std::unexpected("the running launcher's socket belongs to another user");
    nlohmann::json json{{"args", message.args}, {"cwd", message.cwd}};
    char ack = 0;
    if (!platform::send_all(
            client.get(),
            json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n") ||
        !wait_for(client.get(), POLLIN) || ::recv(client.get(), &ack, 1, 0) != 1 || ack != '1')
      return std::unexpected("the running launcher did not take the arguments");
    return HandedOver{};
  }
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
