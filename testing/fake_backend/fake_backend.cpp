/*
 * Runs an HTTPS server, and on request a plain HTTP one, on the loopback address and answers from
 * scripts and route tables. Impl::serve turns a request into a LoggedRequest, answer_for logs it
 * and picks a Reply, and serve then carries out that reply's delay, cut or close; the Reply
 * factories merely set fields. One mutex guards the log, the tables and the stopping flag, which
 * server threads and the test share. The constructor adds the core routes before it listens, and
 * the destructor wakes waiting answers before it joins the threads.
 */
#include "testing/fake_backend/fake_backend.hpp"

#include <httplib.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "testing/fake_backend/tls_material.hpp"

namespace ql::testing {

namespace {

// The connection the current server thread is serving, noted during its TLS handshake: the
// server serves each connection on one thread from the handshake to the close.
thread_local int current_tls_socket = -1;

// OpenSSL calls this as a connection's state changes; the handshake start comes before any
// request, so serve finds the descriptor already set.
void note_socket(const SSL* ssl, int where, int) {
  if ((where & SSL_CB_HANDSHAKE_START) != 0) current_tls_socket = SSL_get_fd(ssl);
}

// The characters go through unsigned char because tolower is undefined for negative values. Names
// of different length compare unequal.
bool same_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(
      a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

}  // namespace

Reply Reply::json(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

Reply Reply::error(int status, std::string_view code) {
  // The doubled braces make objects: {"code", code} alone would become a two-element array.
  return json(status, nlohmann::json{{"error", {{"code", code}}}}.dump());
}

Reply Reply::redirect(int status, std::string location) {
  Reply r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

Reply Reply::delayed(std::chrono::milliseconds delay, int status, std::string body) {
  Reply r = json(status, std::move(body));
  r.delay = delay;
  return r;
}

Reply Reply::stalled(int status, std::string body) {
  Reply r = json(status, std::move(body));
  r.stall_body = true;
  return r;
}

Reply Reply::closed() {
  Reply r;
  r.close_connection = true;
  return r;
}

Reply Reply::html(int status, std::string body) {
  Reply r = json(status, std::move(body));
  r.content_type = "text/html; charset=utf-8";
  return r;
}

Reply Reply::truncated(int status, std::string body) {
  Reply r = json(status, std::move(body));
  r.truncate_body = true;
  return r;
}

std::string LoggedRequest::header(std::string_view name) const {
  // The map's keys are ordered with regard to case, so a lookup by key could miss "content-type"
  // for "Content-Type"; hence the scan. A header sent empty looks the same as none, and has_header
  // tells them apart.
  for (const auto& [n, v] : headers) {
    if (same_name(n, name)) return v;
  }
  return {};
}

bool LoggedRequest::has_header(std::string_view name) const {
  return std::ranges::any_of(headers, [&](const auto& h) { return same_name(h.first, name); });
}

// Server threads hold pointers into this object, so it must outlive them; ~FakeBackend joins them
// before it goes.
struct FakeBackend::Impl {
  using Key = std::pair<std::string, std::string>;

  std::unique_ptr<httplib::SSLServer> https;
  std::unique_ptr<httplib::Server> http;
  std::vector<std::thread> threads;

  mutable std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::vector<LoggedRequest> log;
  std::map<Key, std::deque<Reply>> once;
  std::map<Key, Reply> fixed;
  std::map<Key, RouteHandler> routes;

  // Tries the queued replies, then the fixed one, then an exact route, then the wildcard routes.
  Reply answer_for(const LoggedRequest& request) {
    Key key{request.method, request.path};
    RouteHandler handler;
    {
      std::lock_guard lock(mutex);
      // Logged before any answer is chosen, so once a client has its answer the request is already
      // in the log.
      log.push_back(request);
      // A queue that has run dry stays in the map, hence the test for empty before falling through
      // to the fixed reply.
      if (auto it = once.find(key); it != once.end() && !it->second.empty()) {
        Reply r = std::move(it->second.front());
        it->second.pop_front();
        return r;
      }
      if (auto it = fixed.find(key); it != fixed.end()) return it->second;
      if (auto it = routes.find(key); it != routes.end()) handler = it->second;
      for (auto it = routes.begin(); !handler && it != routes.end(); ++it) {
        const auto& [method, path] = it->first;
        if (method == request.method && path.ends_with('*') &&
            request.path.starts_with(std::string_view(path).substr(0, path.size() - 1))) {
          handler = it->second;
        }
      }
    }
    // Runs with the mutex released, so a handler may be slow or call back into push, set or
    // requests without a deadlock.
    if (handler) return handler(request);
    return Reply::error(404, "NOT_FOUND");
  }

  // Waits for `how_long` or until the server stops; true when it stopped.
  bool wait_or_stop(std::chrono::milliseconds how_long) {
    std::unique_lock lock(mutex);
    // The condition guards against spurious wake-ups, and its value is the result, so a plain
    // timeout gives false.
    return wake.wait_for(lock, how_long, [&] { return stopping; });
  }
  void wait_for_stop() {
    std::unique_lock lock(mutex);
    wake.wait(lock, [&] { return stopping; });
  }

  void serve(const httplib::Request& req, httplib::Response& res, bool tls) {
    LoggedRequest request;
    request.method = req.method;
    request.path = req.path;
    // The path comes without its query, so the raw text is cut from the target: "/a?x=1" gives
    // "x=1".
    auto q = req.target.find('?');
    if (q != std::string::npos) request.query = req.target.substr(q + 1);
    for (const auto& [name, value] : req.headers) {
      // The server library adds these of its own; they were not sent.
      if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
          name == "LOCAL_PORT") {
        continue;
      }
      request.headers.emplace(name, value);
    }
    request.params.insert(req.params.begin(), req.params.end());
    request.body = req.body;
    request.remote_port = req.remote_port;
    request.tls = tls;

    Reply reply = answer_for(request);
    if (reply.delay.count() > 0 && wait_or_stop(reply.delay)) return;
    // The socket is known from the TLS handshake alone, so over plain HTTP this flag has no effect
    // and the reply is sent as usual. The socket is shut down, not closed, because the descriptor
    // still belongs to the server library.
    if (reply.close_connection && tls && current_tls_socket >= 0) {
      ::shutdown(current_tls_socket, SHUT_RDWR);
      return;
    }
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    if (reply.stall_body || reply.truncate_body) {
      auto body =
          std::make_shared<std::string>(reply.body.empty() ? "{\"stalled\":true}" : reply.body);
      const bool stall = reply.stall_body;
      res.set_content_provider(
          body->size(), reply.content_type,
          [this, body, stall](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            // The full size is announced but the first call writes half: 8 of the 16 bytes of
            // {"stalled":true}. The next call comes with offset 8 and ends the answer.
            if (offset == 0) return sink.write(body->data(), body->size() / 2);
            // Failing the provider closes the connection short of the announced length.
            if (stall) wait_for_stop();
            return false;
          });
      return;
    }
    res.set_content(reply.body, reply.content_type);
  }

  template <class Server>
  void route_everything(Server& server, bool tls) {
    auto handler = [this, tls](const httplib::Request& req, httplib::Response& res) {
      serve(req, res, tls);
    };
    // The pattern matches any path, so unknown ones also reach serve and are logged before they
    // get their 404.
    server.Get("/.*", handler);
    server.Post("/.*", handler);
    server.Put("/.*", handler);
    server.Delete("/.*", handler);
    server.Patch("/.*", handler);
    // Idle keep-alive connections hold a thread each; leave room for many clients at once.
    server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    // An idle connection gives its thread back after 3 seconds.
    server.set_keep_alive_max_count(1000);
    server.set_keep_alive_timeout(3);
  }

  template <class Server>
  int start(Server& server, int wanted_port = 0) {
    // A client that stops reading a long answer (as the launcher does at its size limit) makes
    // the next write fail; that must not end the process that hosts the fake.
    ::signal(SIGPIPE, SIG_IGN);
    route_everything(server, std::is_same_v<Server, httplib::SSLServer>);
    // Binding happens on the calling thread, so the port is known and a failure can be thrown
    // before a thread starts.
    int port = wanted_port == 0 ? server.bind_to_any_port("127.0.0.1")
               : server.bind_to_port("127.0.0.1", wanted_port) ? wanted_port
                                                               : -1;
    if (port <= 0) throw std::runtime_error("fake backend: cannot listen on 127.0.0.1");
    // Listening blocks until stop(), hence a thread of its own. The wait below means the
    // constructor returns with a server that accepts connections and that stop() can end.
    threads.emplace_back([&server] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return port;
  }
};

FakeBackend::FakeBackend() : FakeBackend(Options{}) {}

FakeBackend::FakeBackend(Options options) : impl_(std::make_unique<Impl>()) {
  const TlsMaterial& tls = run_tls_material();
  impl_->https = std::make_unique<httplib::SSLServer>([&tls](SSL_CTX& ctx) {
    SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
    SSL_CTX_set_info_callback(&ctx, note_socket);
    // Returning false leaves the server invalid, which the check below turns into an exception.
    return SSL_CTX_use_certificate(&ctx, tls.server_cert) == 1 &&
           SSL_CTX_use_PrivateKey(&ctx, tls.server_key) == 1;
  });
  if (!impl_->https->is_valid()) throw std::runtime_error("fake backend: TLS set-up failed");
  add_routes(core_routes());
  port_ = impl_->start(*impl_->https, options.port);
  if (options.plain_http) {
    impl_->http = std::make_unique<httplib::Server>();
    http_port_ = impl_->start(*impl_->http);
  }
}

FakeBackend::~FakeBackend() {
  {
    // Setting the flag under the mutex keeps a waiter from missing the wake-up between its check
    // and its sleep. Without the wake-up a stalled answer would hold its thread and the joins
    // would never finish.
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->wake.notify_all();
  impl_->https->stop();
  if (impl_->http) impl_->http->stop();
  for (auto& t : impl_->threads) t.join();
}

std::string FakeBackend::url() const {
  return "https://127.0.0.1:" + std::to_string(port_);
}
std::string FakeBackend::localhost_url() const {
  return "https://localhost:" + std::to_string(port_);
}
std::string FakeBackend::http_url() const {
  // The port stays 0 unless the plain server was started.
  if (http_port_ == 0) throw std::logic_error("fake backend started without plain HTTP");
  return "http://localhost:" + std::to_string(http_port_);
}

const std::string& FakeBackend::ca_pem() {
  return run_tls_material().ca_pem;
}

void FakeBackend::add_routes(const RouteTable& table) {
  std::lock_guard lock(impl_->mutex);
  // May be called while the server runs; a request already being handled keeps its own copy of the
  // old handler.
  for (const Route& route : table) impl_->routes[{route.method, route.path}] = route.handler;
}

void FakeBackend::set(std::string method, std::string path, Reply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->fixed[{std::move(method), std::move(path)}] = std::move(reply);
}

void FakeBackend::push(std::string method, std::string path, Reply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->once[{std::move(method), std::move(path)}].push_back(std::move(reply));
}

std::vector<LoggedRequest> FakeBackend::requests() const {
  // Returns a copy, so the caller can read it while further requests arrive.
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

std::vector<LoggedRequest> FakeBackend::requests_to(std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<LoggedRequest> out;
  std::ranges::copy_if(impl_->log, std::back_inserter(out),
                       [&](const LoggedRequest& r) { return r.path == path; });
  return out;
}

void FakeBackend::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  // Forgets the log alone; queued replies, fixed replies and routes stay.
  impl_->log.clear();
}

}  // namespace ql::testing
