/*
 * Serves one folder from four local servers whose behaviour can be switched while they run. The
 * constructor fills Impl and starts each origin on its own listening thread; every GET then
 * reaches Impl::serve(), which settles the origin's mode, logs the request and streams the file in
 * pieces. Setters reach running handlers through atomics, the stall condition variable and the
 * shared pace clock. Held requests must be woken before a server is stopped, since stopping waits
 * for its handlers; set_mode() and the destructor both keep that order.
 */
#include "testing/fake_cdn/fake_cdn.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>
#include <openssl/ssl.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "testing/fake_backend/tls_material.hpp"

namespace ql::testing {

namespace {

constexpr std::size_t kPiece = 64 * 1024;
constexpr std::size_t kOversize = std::size_t{64} << 20;

// Closes the descriptor when its last owner goes. serve() shares it with the content provider,
// which still reads the file after serve() has returned.
struct OpenFile {
  int fd = -1;
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

struct FakeCdn::Impl {
  // mode, slow_rate and sent are atomic because handlers use them while a test reads or changes
  // them. port outlives server, so an origin that went down returns at the same address.
  struct Origin {
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int port = 0;
    std::atomic<OriginMode> mode{OriginMode::normal};
    std::atomic<std::uint64_t> slow_rate{256 * 1024};
    std::atomic<std::uint64_t> sent{0};
  };

  std::filesystem::path root;
  std::string prefix;
  std::size_t threads;
  Scheme scheme = Scheme::http;
  std::array<Origin, kOrigins> origins;

  mutable std::mutex log_lock;
  std::vector<CdnRequest> log;

  std::mutex stall_lock;
  std::condition_variable stall_changed;
  bool ending = false;

  // The CDN-wide rate: every piece any origin sends takes its turn on one clock.
  std::mutex pace_lock;
  std::uint64_t total_rate = 0;  // bytes per second, 0 for no limit
  std::chrono::steady_clock::time_point pace_next{};

  // Reserves the next sending time under the lock but sleeps outside it, so other threads can
  // queue behind. At 1,000,000 bytes per second a 65,536-byte piece takes 65,536 microseconds: of
  // two arriving together, the first goes at once and the second about 65.5 ms later.
  void pace(std::size_t bytes) {
    std::chrono::steady_clock::time_point send_at;
    {
      std::lock_guard guard(pace_lock);
      if (total_rate == 0) return;
      const auto now = std::chrono::steady_clock::now();
      // Taking the later of the two times means an idle spell is not saved up and spent as a
      // burst.
      send_at = std::max(now, pace_next);
      pace_next = send_at + std::chrono::microseconds(bytes * 1'000'000 / total_rate);
    }
    std::this_thread::sleep_until(send_at);
  }

  void record(std::size_t origin, std::string path, int status, std::string user_agent) {
    std::lock_guard guard(log_lock);
    log.push_back({origin, std::move(path), status, std::move(user_agent)});
  }

  // Used by the constructor and when an origin leaves the down mode. Returns only once the server
  // is running, so a caller can connect straight away.
  void start(std::size_t index) {
    auto& origin = origins[index];
    if (scheme == Scheme::https) {
      const auto& tls = run_tls_material();
      origin.server = std::make_unique<httplib::SSLServer>([&tls](SSL_CTX& ctx) {
        SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
        // The context takes its own references to the certificate and key, so destroying a server
        // leaves the run's material intact for the others.
        return SSL_CTX_use_certificate(&ctx, tls.server_cert) == 1 &&
               SSL_CTX_use_PrivateKey(&ctx, tls.server_key) == 1;
      });
    } else {
      origin.server = std::make_unique<httplib::Server>();
    }
    auto& server = *origin.server;
    const std::size_t pool = threads;
    // httplib owns and deletes the queue. A kept-alive connection occupies one of its threads, so
    // the pool size also limits how many connections are served at once.
    server.new_task_queue = [pool] { return new httplib::ThreadPool(pool); };
    server.set_keep_alive_max_count(100000);
    server.set_keep_alive_timeout(30);
    server.set_tcp_nodelay(true);
    server.Get(".*", [this, index](const httplib::Request& req, httplib::Response& res) {
      serve(index, req, res);
    });
    if (origin.port == 0) {
      origin.port = server.bind_to_any_port("127.0.0.1");
    } else {
      // A chosen port, or coming back after being down: the same port again.
      bool bound = false;
      // Retries for about a second (50 times 20 ms), as the port may not be free again at once.
      for (int attempt = 0;
           attempt < 50 && !(bound = server.bind_to_port("127.0.0.1", origin.port)); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (!bound) {
        throw std::runtime_error("fake CDN: cannot listen on 127.0.0.1:" +
                                 std::to_string(origin.port));
      }
    }
    if (origin.port <= 0) throw std::runtime_error("fake CDN: cannot listen on 127.0.0.1");
    // The reference stays valid because stop() joins this thread before it destroys the server.
    origin.thread = std::thread([&server] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  void stop(std::size_t index) {
    auto& origin = origins[index];
    // Already down, which lets the destructor call this for every origin.
    if (!origin.server) return;
    origin.server->stop();
    if (origin.thread.joinable()) origin.thread.join();
    origin.server.reset();
  }

  void serve(std::size_t index, const httplib::Request& req, httplib::Response& res) {
    auto& origin = origins[index];
    std::string rest;
    // With the prefix "/a", "/a/x.bin" gives "x.bin". "/ab/x.bin" fails the slash test and "/a/"
    // the length test; both leave rest empty, which ends in a 404 and an empty path in the log.
    if (req.path.size() > prefix.size() + 1 && req.path.compare(0, prefix.size(), prefix) == 0 &&
        req.path[prefix.size()] == '/') {
      rest = req.path.substr(prefix.size() + 1);
    }
    // Read once per request: a later mode change does not alter a body already under way.
    OriginMode mode = origin.mode.load();
    if (mode == OriginMode::stall) {
      std::unique_lock guard(stall_lock);
      stall_changed.wait(guard, [&] { return ending || origin.mode.load() != OriginMode::stall; });
      // Late: answered as the origin now answers, unless the CDN is ending.
      mode = ending ? OriginMode::error_page : origin.mode.load();
      // A connection already accepted can no longer be refused, so going down is answered with the
      // error page.
      if (mode == OriginMode::down) mode = OriginMode::error_page;
    }
    if (mode == OriginMode::error_page) {
      record(index, rest, 503, req.get_header_value("User-Agent"));
      res.status = 503;
      res.set_content("<html><body>Service Unavailable</body></html>", "text/html");
      return;
    }
    // Such a path is never opened: fd stays -1 and the request takes the 404 branch. Any ".."
    // counts, even inside a name such as "a..b".
    const bool unsafe = rest.empty() || rest.find("..") != std::string::npos;
    auto file = std::make_shared<OpenFile>();
    if (!unsafe) file->fd = ::open((root / rest).c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    // Checks the opened descriptor, so size and type belong to the very file that is read. A
    // folder can be opened for reading too, hence the test for a regular file.
    if (file->fd < 0 || ::fstat(file->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      record(index, rest, 404, req.get_header_value("User-Agent"));
      res.status = 404;
      res.set_content("<html><body>Not Found</body></html>", "text/html");
      return;
    }
    record(index, rest, 200, req.get_header_value("User-Agent"));
    const auto size = static_cast<std::size_t>(st.st_size);
    const bool corrupt = mode == OriginMode::corrupt;
    const std::uint64_t rate = mode == OriginMode::slow ? origin.slow_rate.load() : 0;
    const std::size_t length_sent = mode == OriginMode::oversized ? size + kOversize : size;
    std::atomic<std::uint64_t>* sent = &origin.sent;
    // The provider runs after serve() has returned, so it captures values, the shared file and a
    // pointer into Impl, but no reference to a local.
    res.set_content_provider(
        length_sent, "application/octet-stream",
        [this, file, size, corrupt, rate, sent](std::size_t offset, std::size_t length,
                                                httplib::DataSink& sink) {
          // Starts as zeros; past the end of the file nothing is read into it, which makes the
          // oversized tail.
          std::string piece(std::min(length, kPiece), '\0');
          if (offset < size) {
            // Stops at the end of the file, so no piece mixes file bytes with the tail: 100,000
            // bytes go as 65,536 and then 34,464.
            const ssize_t n = ::pread(file->fd, piece.data(), std::min(piece.size(), size - offset),
                                      static_cast<off_t>(offset));
            // The promised length can no longer be met, so returning false breaks off the
            // response.
            if (n <= 0) return false;
            piece.resize(static_cast<std::size_t>(n));
          }
          const std::size_t middle = size / 2;
          // Finds the one piece holding the middle byte. For 200,000 bytes that is byte 100,000,
          // at index 34,464 of the piece starting at 65,536. XOR with a non-zero value always
          // changes it, and the length stays right.
          if (corrupt && middle >= offset && middle < offset + piece.size()) {
            piece[middle - offset] = static_cast<char>(piece[middle - offset] ^ 0x5A);
          }
          if (rate > 0) {
            // At the default rate of 262,144 bytes per second, a full piece waits 250 ms.
            std::this_thread::sleep_for(std::chrono::microseconds(piece.size() * 1'000'000 / rate));
          }
          pace(piece.size());
          sent->fetch_add(piece.size());
          return sink.write(piece.data(), piece.size());
        });
  }
};

FakeCdn::FakeCdn(std::filesystem::path root, std::string prefix, std::size_t threads, Scheme scheme,
                 std::array<int, kOrigins> ports)
    : impl_(std::make_unique<Impl>()) {
  for (std::size_t i = 0; i < kOrigins; ++i) impl_->origins[i].port = ports[i];
  impl_->scheme = scheme;
  impl_->root = std::move(root);
  // serve() expects the slash after the prefix, so trailing ones are dropped: "/a//" becomes "/a",
  // and "/" becomes empty, which serves the folder from the top.
  impl_->prefix = std::move(prefix);
  while (!impl_->prefix.empty() && impl_->prefix.back() == '/') impl_->prefix.pop_back();
  impl_->threads = threads;
  // Comes last, since the handlers read the fields set above as soon as a server runs.
  for (std::size_t i = 0; i < kOrigins; ++i) impl_->start(i);
}

FakeCdn::~FakeCdn() {
  {
    std::lock_guard guard(impl_->stall_lock);
    impl_->ending = true;
  }
  impl_->stall_changed.notify_all();
  for (std::size_t i = 0; i < kOrigins; ++i) impl_->stop(i);
}

std::array<std::string, FakeCdn::kOrigins> FakeCdn::origins() const {
  std::array<std::string, kOrigins> out;
  for (std::size_t i = 0; i < kOrigins; ++i) {
    out[i] = (impl_->scheme == Scheme::https ? "https://127.0.0.1:" : "http://127.0.0.1:") +
             std::to_string(impl_->origins[i].port);
  }
  return out;
}

const std::string& FakeCdn::ca_pem() {
  return run_tls_material().ca_pem;
}

std::uint64_t FakeCdn::bytes_sent(std::size_t origin) const {
  // at() throws std::out_of_range for an origin number of 4 or more.
  return impl_->origins.at(origin).sent.load();
}

void FakeCdn::set_mode(std::size_t origin, OriginMode mode) {
  auto& o = impl_->origins.at(origin);
  // The old mode comes back from the same atomic step, so the server is started or stopped only on
  // a real change to or from down.
  const OriginMode old = o.mode.exchange(mode);
  {
    // Wakes held requests before a server is stopped, which waits for its handlers.
    std::lock_guard guard(impl_->stall_lock);
  }
  // Passing through stall_lock first means a handler has either seen the new mode or is already
  // waiting, so this wake-up cannot fall between its check and its sleep.
  impl_->stall_changed.notify_all();
  if (old == OriginMode::down && mode != OriginMode::down) impl_->start(origin);
  if (old != OriginMode::down && mode == OriginMode::down) impl_->stop(origin);
}

void FakeCdn::set_slow_rate(std::size_t origin, std::uint64_t bytes_per_second) {
  // Picked up when a request starts; a body already being sent keeps its rate.
  impl_->origins.at(origin).slow_rate.store(bytes_per_second);
}

void FakeCdn::set_total_rate(std::uint64_t bytes_per_second) {
  std::lock_guard guard(impl_->pace_lock);
  // Read for each piece, so unlike the slow rate it also affects bodies already being sent.
  impl_->total_rate = bytes_per_second;
}

std::vector<CdnRequest> FakeCdn::requests() const {
  std::lock_guard guard(impl_->log_lock);
  return impl_->log;
}

void FakeCdn::clear_requests() {
  std::lock_guard guard(impl_->log_lock);
  impl_->log.clear();
}

}  // namespace ql::testing
