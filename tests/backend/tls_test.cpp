// The backend client's TLS checks against servers that get them wrong, and the production
// time-outs it runs with.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/ssl.h>

#include <chrono>
#include <thread>

#include "backend/clients.hpp"
#include "backend/http_client.hpp"
#include "config/settings.hpp"
#include "testing/fake_backend/fake_backend.hpp"
#include "testing/fake_backend/tls_material.hpp"

namespace ql::backend {
namespace {

using ::ql::testing::ServerIdentity;

// One HTTPS server on 127.0.0.1 with the given identity, speaking TLS up to `max_version`
// (0: any).
class TlsServer {
 public:
  TlsServer(ServerIdentity identity, int max_version)
      : server_([identity, max_version](SSL_CTX& ctx) {
          if (max_version != 0) {
            // Let the server offer the old version at all: OpenSSL refuses it at its default
            // security level.
            SSL_CTX_set_security_level(&ctx, 0);
            SSL_CTX_set_min_proto_version(&ctx, TLS1_VERSION);
            SSL_CTX_set_max_proto_version(&ctx, max_version);
          }
          return SSL_CTX_use_certificate(&ctx, identity.cert) == 1 &&
                 SSL_CTX_use_PrivateKey(&ctx, identity.key) == 1;
        }) {
    server_.Get("/.*", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("{}", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~TlsServer() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
};

ServerIdentity run_identity() {
  const auto& run = ::ql::testing::run_tls_material();
  return {run.server_cert, run.server_key};
}

// The client trusts the run's CA; what fails is the server's name or its TLS version, and the
// control case shows the same server set-up otherwise answers.
TEST(BackendTls, RefusesAWrongHostNameAndTlsBelowOnePointTwo) {
  struct Case {
    const char* what;
    ServerIdentity identity;
    int max_version;
    bool answers;
  };
  const Case cases[] = {
      {"right name, current TLS", run_identity(), 0, true},
      {"right name, TLS 1.2 at most", run_identity(), TLS1_2_VERSION, true},
      {"certificate for another host", ::ql::testing::issue_server_identity("DNS:elsewhere.test"),
       0, false},
      {"TLS 1.1 at most", run_identity(), TLS1_1_VERSION, false},
  };
  config::BackendSettings settings;
  settings.extra_ca_pem = ::ql::testing::FakeBackend::ca_pem();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TlsServer server(c.identity, c.max_version);
    settings.official_url = server.url();
    auto client = BackendClient::build(client_options(settings, 0));
    ASSERT_TRUE(client) << client.error();
    const auto sent = client->send({Method::get, server.url() + "/launcher/v1/status", {}, {}});
    EXPECT_EQ(sent.has_value(), c.answers) << (sent ? "" : sent.error().detail);
    if (sent) {
      EXPECT_EQ(sent->status, 200);
    }
  }
}

// The time-outs the shipped launcher runs with.
TEST(BackendTls, ProductionTimeOutsAreTheLaunchersOwn) {
  const auto settings = config::production_settings();
  const auto options = client_options(settings.backend, 10);
  EXPECT_EQ(options.connect_timeout, std::chrono::milliseconds(4000));
  EXPECT_EQ(options.header_timeout, std::chrono::milliseconds(10000));
  EXPECT_EQ(options.body_timeout, std::chrono::milliseconds(10000));
  EXPECT_EQ(options.max_redirects, 10);
}

}  // namespace
}  // namespace ql::backend
