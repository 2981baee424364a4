// The CDN client's own behaviour on a real TLS server: the launcher's roots of trust with the
// configured extra CA, redirects never followed, the launcher's user agent.
#include "install/download/download_client.hpp"

#include <gtest/gtest.h>

#include <string>

#include "config/version.hpp"
#include "testing/fake_backend/fake_backend.hpp"

namespace ql::install {
namespace {

using ::ql::testing::FakeBackend;
using ::ql::testing::Reply;

// Fetches from a fake TLS server through a client made by build_download_client, then compares
// what arrived with what the server logged. Fetched pairs the transfer's end, or its error text,
// with the body gathered by fetch.
struct Fetched {
  std::expected<HttpSession::End, std::string> end;
  std::string body;
};

Fetched fetch(const DownloadClient& client, const std::string& url) {
  auto session = client.session();
  // This end is only a starting value; the result of get replaces it.
  Fetched out{HttpSession::End::complete, {}};
  out.end = session->get(url, [&out](std::span<const char> data) {
    out.body.append(data.data(), data.size());
    return true;
  });
  return out;
}

class DownloadClientTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so the request log starts empty and exact counts
  // hold.
  void SetUp() override { fake_.set("GET", "/chunk", Reply::json(200, R"({"chunk":1})")); }
  FakeBackend fake_;
};

TEST_F(DownloadClientTest, TrustsTheExtraCaBesideTheBuiltInRoots) {
  auto client = build_download_client(1, FakeBackend::ca_pem());
  ASSERT_TRUE(client) << client.error();
  const auto got = fetch(**client, fake_.url() + "/chunk");
  ASSERT_TRUE(got.end) << got.end.error();
  EXPECT_EQ(*got.end, HttpSession::End::complete);
  EXPECT_EQ(got.body, R"({"chunk":1})");
  const auto sent = fake_.requests_to("/chunk");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].tls);
  EXPECT_EQ(sent[0].header("User-Agent"), "QuellmarkLauncher/" + std::string(config::kVersion));
}

TEST_F(DownloadClientTest, RefusesAServerOutsideItsRoots) {
  auto client = build_download_client(1, {});
  // Building succeeds without the extra CA; the refusal comes later, when the server shows its
  // certificate.
  ASSERT_TRUE(client) << client.error();
  const auto got = fetch(**client, fake_.url() + "/chunk");
  EXPECT_FALSE(got.end) << "a certificate of the test CA without that CA configured";
  // The TLS handshake fails before any HTTP request is sent, so the server has nothing to log.
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(DownloadClientTest, AnExtraCaThatIsNotPemIsRefused) {
  // Bad PEM text fails at build time, not at the first fetch.
  EXPECT_FALSE(build_download_client(1, "not a certificate"));
}

TEST_F(DownloadClientTest, NeverFollowsARedirect) {
  // The target is a working path on the same server, so a client that followed the redirect would
  // succeed and show up in the log.
  fake_.set("GET", "/moved", Reply::redirect(302, fake_.url() + "/chunk"));
  auto client = build_download_client(1, FakeBackend::ca_pem());
  ASSERT_TRUE(client) << client.error();
  const auto got = fetch(**client, fake_.url() + "/moved");
  // A 302 is not a transfer error: get still reports an end.
  ASSERT_TRUE(got.end) << got.end.error();
  EXPECT_EQ(fake_.requests_to("/moved").size(), 1u);
  EXPECT_TRUE(fake_.requests_to("/chunk").empty());
}

}  // namespace
}  // namespace ql::install
