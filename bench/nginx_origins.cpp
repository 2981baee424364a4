/*
 * Runs one nginx as a child process and reads back what it served. start() finds the program,
 * picks eight free ports, writes a configuration for them and waits until all accept, with up to
 * three attempts on fresh ports. The resulting object owns the process: moving it hands the pid
 * on, and the destructor stops nginx. The port array ties the rest together, with the clean
 * origins in its first half and the fault origins in its second, and both the configuration and
 * the counting methods rely on that order. Request totals come from the status page on the first
 * port, fault figures from a log that only the fault ports write.
 */
#include "bench/nginx_origins.hpp"

#include "bench/child_process.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

namespace ql::bench {
namespace {

namespace fs = std::filesystem;
using Ports = std::array<std::uint16_t, 2 * NginxOrigins::kOrigins>;

// Indexes into Ports: 0 to 3 are the clean origins and 4 to 7 the fault origins, so the failing
// one is 4 and the slow one 5.
constexpr std::size_t kFailingOrigin = NginxOrigins::kOrigins + 0;
constexpr std::size_t kSlowOrigin = NginxOrigins::kOrigins + 1;
constexpr const char* kStatusPath = "/ql-status";

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// A connected socket to 127.0.0.1:`port`, or -1.
int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const sockaddr_in address = loopback(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
  ::close(fd);
  return -1;
}

bool is_executable(const fs::path& path) {
  // The regular file test matters because access() also grants X_OK for a folder that may be
  // entered.
  return !path.empty() && ::access(path.c_str(), X_OK) == 0 && fs::is_regular_file(path);
}

std::expected<fs::path, std::string> find_nginx(const fs::path& given) {
  if (!given.empty()) {
    // A path given explicitly is used or refused; falling back to PATH could quietly measure a
    // different nginx.
    if (is_executable(given)) return given;
    return std::unexpected("nginx not found at " + given.string());
  }
  std::vector<fs::path> folders;
  if (const char* path = std::getenv("PATH")) {
    std::stringstream in(path);
    for (std::string folder; std::getline(in, folder, ':');) folders.emplace_back(folder);
  }
  // Added after PATH because an ordinary user's PATH often leaves out the sbin folders.
  folders.emplace_back("/usr/sbin");
  folders.emplace_back("/sbin");
  for (const auto& folder : folders) {
    if (is_executable(folder / "nginx")) return folder / "nginx";
  }
  return std::unexpected(
      "nginx not found on PATH or in /usr/sbin: scripts/bootstrap installs it (nginx-light)");
}

// Ports that were free a moment ago; nginx binds them right after.
std::expected<Ports, std::string> free_ports() {
  Ports ports{};
  std::vector<int> sockets;
  for (auto& port : ports) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      if (fd >= 0) ::close(fd);
      for (const int s : sockets) ::close(s);
      return std::unexpected("cannot find a free port on 127.0.0.1");
    }
    // Each socket stays bound until all eight ports are known, otherwise the kernel could hand out
    // the same port twice. They are closed before returning so that nginx can bind the ports.
    sockets.push_back(fd);
    port = ntohs(address.sin_port);
  }
  for (const int s : sockets) ::close(s);
  return ports;
}

// The cases of the failing origin's split: nginx takes no 0 % or 100 % share.
std::string fail_split(unsigned percent) {
  if (percent == 0) return "* 0;";
  if (percent >= 100) return "* 1;";
  // 30 gives "30% 1; * 0;": about three in ten keys map to 1, the rest to 0.
  return std::to_string(percent) + "% 1; * 0;";
}

// `extra` holds further directives for this server alone. With the prefix "/files", a request for
// /files/a/b is answered from a/b below the served folder.
std::string server_block(std::uint16_t port, const NginxOptions& o, const std::string& extra) {
  std::ostringstream out;
  out << "  server {\n"
      << "    listen 127.0.0.1:" << port << " reuseport backlog=4096;\n"
      << extra << "    location " << o.prefix << "/ { alias " << o.served.string() << "/; }\n"
      << "  }\n";
  return out.str();
}

std::string config_text(const NginxOptions& o, const Ports& ports) {
  const fs::path& w = o.work;
  std::ostringstream out;
  // Without this nginx would fork into the background and the child's pid would no longer be the
  // server's, so neither waiting for it nor stopping it would work.
  out << "daemon off;\n"
      << "master_process on;\n"
      << "worker_processes " << o.worker_processes << ";\n"
      << "pid " << (w / "nginx.pid").string() << ";\n"
      << "lock_file " << (w / "nginx.lock").string() << ";\n"
      << "error_log " << (w / "error.log").string() << " warn;\n"
      << "events { worker_connections 4096; }\n"
      << "http {\n"
      << "  access_log off;\n"
      << "  sendfile on;\n"
      << "  tcp_nopush on;\n"
      << "  tcp_nodelay on;\n"
      << "  keepalive_requests 1000000;\n"
      << "  keepalive_timeout 120s;\n"
      << "  open_file_cache max=100000 inactive=300s;\n"
      << "  default_type application/octet-stream;\n";
  // Keeps nginx's temp folders inside the work folder, as the built-in locations may not be
  // writable for this user.
  for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
    out << "  " << kind << "_temp_path " << (w / (std::string(kind) + "_temp")).string() << ";\n";
  }
  // The three fields are read back in this order by fault_counts(). The split is keyed by the
  // request id, which differs for each request, so failures are spread over requests; a client
  // address as key would give every local request the same result.
  out << "  log_format ql_status '$server_port $status $request_time';\n"
      << "  split_clients \"${request_id}\" $ql_fail { " << fail_split(o.fail_percent) << " }\n";
  const std::string status = std::string("    location = ") + kStatusPath + " { stub_status; }\n";
  const std::string fault_log = "    access_log " + (w / "fault.log").string() + " ql_status;\n";
  for (std::size_t i = 0; i < ports.size(); ++i) {
    std::string extra = i == 0 ? status : "";
    // A log set in the server block replaces the "access_log off" of the http block, so only the
    // fault ports write lines.
    if (i >= NginxOrigins::kOrigins) extra += fault_log;
    // nginx takes "0" as false, so only requests whose share mapped to 1 get the 503.
    if (i == kFailingOrigin) extra += "    if ($ql_fail) { return 503; }\n";
    if (i == kSlowOrigin) extra += "    limit_rate " + std::to_string(o.slow_kib_per_s) + "k;\n";
    out << server_block(ports[i], o, extra);
  }
  out << "}\n";
  return out.str();
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool accepts(std::uint16_t port) {
  const int fd = connect_loopback(port);
  if (fd >= 0) ::close(fd);
  return fd >= 0;
}

// Waits until every port accepts; the error log when nginx ends first.
std::expected<void, std::string> wait_ready(pid_t pid, const Ports& ports, const fs::path& work) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // WNOHANG only looks whether the child has ended, so an nginx that refuses its configuration
    // is reported at once and not after the full 20 s.
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      return std::unexpected("nginx ended at start:\n" + read_text(work / "error.log") +
                             read_text(work / "nginx.out"));
    }
    bool all = true;
    // After the first port that refuses, the others are not tried in this round; the next round
    // starts over 20 ms later.
    for (const auto port : ports) all = all && accepts(port);
    if (all) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::unexpected("nginx did not open its ports within 20 s");
}

// Waits after the signal so that the process is gone and reaped on return, with its ports
// released.
void stop(pid_t pid) {
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

}  // namespace

std::expected<NginxOrigins, std::string> NginxOrigins::start(const NginxOptions& options) {
  const auto nginx = find_nginx(options.executable);
  if (!nginx) return std::unexpected(nginx.error());
  std::error_code ec;
  fs::create_directories(options.work, ec);
  if (ec) return std::unexpected("cannot create " + options.work.string());
  std::string last_error;
  // A port found free can be taken by someone else before nginx binds it: try again then.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const auto ports = free_ports();
    if (!ports) return std::unexpected(ports.error());
    const fs::path config = options.work / "nginx.conf";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // nginx reads it.
    std::ofstream(config) << config_text(options, *ports);
    // The -e option sends errors from before the configuration is read to the same log that
    // wait_ready() quotes.
    auto pid = spawn_tied({nginx->string(), "-p", options.work.string() + "/", "-c",
                           config.string(), "-e", (options.work / "error.log").string()},
                          options.work / "nginx.out", true);
    if (!pid) return std::unexpected(pid.error());
    const auto ready = wait_ready(*pid, *ports, options.work);
    if (ready) return NginxOrigins(*pid, options.work, *ports);
    stop(*pid);
    last_error = ready.error();
  }
  return std::unexpected(last_error);
}

// The source's pid becomes -1 so that its destructor leaves nginx running. start() depends on
// this: the object it builds is moved into the returned std::expected and then destroyed.
NginxOrigins::NginxOrigins(NginxOrigins&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      work_(std::move(other.work_)),
      ports_(other.ports_),
      status_requests_(other.status_requests_) {}

NginxOrigins::~NginxOrigins() {
  // The test also keeps -1 away from kill(), where it would mean every process this user may
  // signal.
  if (pid_ > 0) stop(pid_);
}

std::array<std::string, NginxOrigins::kOrigins> NginxOrigins::clean_origins() const {
  std::array<std::string, kOrigins> out;
  for (std::size_t i = 0; i < kOrigins; ++i) {
    out[i] = "http://127.0.0.1:" + std::to_string(ports_[i]);
  }
  return out;
}

std::array<std::string, NginxOrigins::kOrigins> NginxOrigins::fault_origins() const {
  std::array<std::string, kOrigins> out;
  for (std::size_t i = 0; i < kOrigins; ++i) {
    out[i] = "http://127.0.0.1:" + std::to_string(ports_[kOrigins + i]);
  }
  return out;
}

std::expected<std::uint64_t, std::string> NginxOrigins::handled_requests() const {
  const int fd = connect_loopback(ports_[0]);
  if (fd < 0) return std::unexpected("cannot reach nginx's status page");
  // Counted before asking because the page includes the request that fetches it: when the third
  // call reads 1003 requests, the result is 1000.
  ++status_requests_;
  // HTTP/1.0 without keep-alive makes nginx close the connection after the answer, which is what
  // ends the reading loop below.
  const std::string request =
      std::string("GET ") + kStatusPath + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  std::string answer;
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
      static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, n);
  }
  ::close(fd);
  // "server accepts handled requests\n <accepts> <handled> <requests>"
  const auto at = answer.find("server accepts handled requests");
  if (at == std::string::npos) return std::unexpected("nginx's status page did not answer");
  // The heading is 31 characters long, so reading starts at the line break after it, which >>
  // skips.
  std::istringstream numbers(answer.substr(at + 31));
  std::uint64_t accepted = 0, handled = 0, requests = 0;
  if (!(numbers >> accepted >> handled >> requests) || requests < status_requests_) {
    return std::unexpected("nginx's status page is unreadable");
  }
  return requests - status_requests_;
}

std::expected<FaultCounts, std::string> NginxOrigins::fault_counts(std::size_t skip) const {
  std::ifstream in(work_ / "fault.log");
  FaultCounts counts;
  std::uint16_t port = 0;
  int status = 0;
  double seconds = 0;
  std::size_t line = 0;
  while (in >> port >> status >> seconds) {
    // Skipped lines are counted across all four fault origins in log order, so passing an earlier
    // total of requests leaves only the later ones.
    if (line++ < skip) continue;
    ++counts.requests;
    for (std::size_t i = 0; i < kOrigins; ++i)
      if (port == ports_[kOrigins + i]) ++counts.by_origin[i];
    if (port == ports_[kFailingOrigin] && status == 503) ++counts.failed;
    if (port == ports_[kSlowOrigin]) {
      ++counts.slow;
      counts.slow_seconds += seconds;
      counts.slowest_seconds = std::max(counts.slowest_seconds, seconds);
      // At the default 256 KiB/s, 50 ms cover about 13 KiB, so a larger answer logged below this
      // was not held to the rate.
      if (seconds < 0.05) ++counts.slow_burst;
    }
  }
  // A normal end sets eof, and an empty log gives zero counts. A log that cannot be opened, or
  // text that does not parse, stops the loop without eof and becomes an error.
  if (!in.eof()) return std::unexpected("nginx's fault log is unreadable");
  return counts;
}

}  // namespace ql::bench
