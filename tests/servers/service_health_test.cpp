// The service health request of one server: a local server's redirect is never followed, the
// official backend's redirect within its origin is, and an empty 2xx body does not read.
#include <gmock/gmock.h>

#include "auth/service_status.hpp"
#include "tests/auth/accounts_fixture.hpp"

namespace ql::servers::test {
namespace {

using ::ql::testing::Reply;

class ServiceHealth : public auth::test::AccountsFixture {};

TEST_F(ServiceHealth, RedirectsAndEmptyAnswers) {
  const std::string moved = "/launcher/v1/status-moved";
  fake.set("GET", moved, Reply::json(200, ::ql::testing::default_status_body()));
  const auto local = backend::BackendTarget::custom_server("lan-1", fake.url());

  fake.push("GET", "/launcher/v1/status", Reply::redirect(302, fake.url() + moved));
  EXPECT_EQ(auth::check_service_health(accounts.sessions(), local),
            std::unexpected(std::string("Couldn't check the service health. (server status 302)")));
  EXPECT_TRUE(requests_to(moved).empty());

  fake.push("GET", "/launcher/v1/status", Reply::redirect(302, fake.url() + moved));
  EXPECT_EQ(auth::check_service_health(accounts.sessions(), official()),
            backend::read_native_server_status(::ql::testing::default_status_body()).value());
  EXPECT_EQ(requests_to(moved).size(), 1u);

  for (const auto& target : {local, official()}) {
    fake.push("GET", "/launcher/v1/status", Reply::json(200, ""));
    EXPECT_EQ(auth::check_service_health(accounts.sessions(), target),
              std::unexpected(std::string("The account server returned an invalid response.")));
  }
}

}  // namespace
}  // namespace ql::servers::test
