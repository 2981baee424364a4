// The policy and service-status commands against the fake backend.
#include <gmock/gmock.h>

#include "backend/records.hpp"
#include "tests/auth/accounts_fixture.hpp"

namespace ql::auth::test {
namespace {

using nlohmann::json;
using ::ql::testing::Fault;

// Runs the policy and status commands through the command layer and compares their JSON or error
// sentence with what the fake backend was told to answer. Policy calls need a saved session, which
// sign_in() puts straight into the store; the status calls here run without one. Faults are queued
// on fake_accounts before the call they should hit, and the refresh counts add up through a test,
// so the steps depend on their order.
constexpr const char* kStatusEmail = "ada@example.com";
constexpr const char* kPolicy = "/launcher/v1/policy";

class ServiceStatus : public AccountsFixture {
 protected:
  // Saves a refresh token without fetching an access token, so the first policy call after it
  // costs one refresh.
  void sign_in() {
    fake_accounts.add_account({.email = kStatusEmail, .password = "pw", .display_name = "Ada"});
    ASSERT_TRUE(
        accounts.store().write(official(), fake_accounts.sign_in(kStatusEmail).refresh_token));
  }
  int policy_requests() {
    int n = 0;
    for (const auto& r : fake.requests()) n += r.path == kPolicy ? 1 : 0;
    return n;
  }
  // Passes the expected body through the same reader and writer as the command, so the comparison
  // is between records and not raw text. The default policy lets the test go on to report its
  // mismatch when reading fails.
  static json policy_of(const std::string& body) {
    auto policy = backend::read_native_policy(body);
    EXPECT_TRUE(policy);
    return json(backend::to_json(policy.value_or(backend::NativePolicy{})));
  }
  // The routes must be added after the assignment, because they are taken from the new object that
  // holds this body.
  void use_status_body(std::string body) {
    fake_accounts = ::ql::testing::FakeAccounts({.status_body = std::move(body)});
    fake.add_routes(fake_accounts.routes());
  }
};

TEST_F(ServiceStatus, PolicyNeedsASavedSession) {
  EXPECT_EQ(sentence(call("native_get_policy")), "Your session expired. Sign in again.");
  EXPECT_EQ(policy_requests(), 0);
}

TEST_F(ServiceStatus, PolicyIsRepeatedOnceAfterARefusedToken) {
  sign_in();
  EXPECT_EQ(call("native_get_policy", {{"serverId", "official"}}),
            policy_of(::ql::testing::default_policy_body()));
  EXPECT_EQ(fake_accounts.refresh_calls(), 1);

  // The cached token is refused once, so this call refreshes and repeats: the count goes from 1 to
  // 2.
  fake_accounts.fail_next("GET", kPolicy, Fault::error(401, "AUTH_UNAUTHORIZED"));
  EXPECT_EQ(call("native_get_policy"), policy_of(::ql::testing::default_policy_body()));
  EXPECT_EQ(fake_accounts.refresh_calls(), 2);

  // A 403 with an unfamiliar code also costs one refresh, from 2 to 3. The repeat is refused too,
  // and that second status reaches the sentence.
  fake_accounts.fail_always("GET", kPolicy, Fault::error(403, "SOMETHING_ELSE"));
  EXPECT_EQ(sentence(call("native_get_policy")),
            "Couldn't refresh your account policy. (server status 403)");
  EXPECT_EQ(fake_accounts.refresh_calls(), 3);
  fake_accounts.fail_always("GET", kPolicy, Fault::html());
  EXPECT_EQ(sentence(call("native_get_policy")),
            "The account server returned an invalid response.");
}

TEST_F(ServiceStatus, StatusOfTheSelectedServerAndTheOfficialOnesParts) {
  const auto status = backend::read_native_server_status(::ql::testing::default_status_body());
  ASSERT_TRUE(status);
  EXPECT_EQ(call("native_get_server_status", {{"serverId", "official"}}),
            json(backend::to_json(*status)));
  EXPECT_EQ(sentence(call("native_get_server_status", {{"serverId", "lan-1"}})),
            "The selected server changed. Please try again.");

  // Without signIn and officialPlay the defaults apply: discord on, google off, play available and
  // no message member. The next body reverses each of these, so a default cannot pass for a value
  // that was read.
  use_status_body(R"({"online":true,"supportedBuildChangelist":7})");
  EXPECT_EQ(call("native_sign_in_providers"), json({{"discord", true}, {"google", false}}));
  EXPECT_EQ(call("native_official_play"), json({{"available", true}}));

  use_status_body(
      R"({"online":true,"supportedBuildChangelist":7,"signIn":{"discord":false,"google":true},)"
      R"("officialPlay":{"available":false,"message":"Maintenance until noon."}})");
  EXPECT_EQ(call("native_sign_in_providers"), json({{"discord", false}, {"google", true}}));
  EXPECT_EQ(call("native_official_play"),
            json({{"available", false}, {"message", "Maintenance until noon."}}));
}

TEST_F(ServiceStatus, StatusFailuresHaveTheirSentences) {
  fake_accounts.fail_next("GET", "/launcher/v1/status", Fault::error(500, "X"));
  EXPECT_EQ(sentence(call("native_get_server_status")),
            "Couldn't check the service health. (server status 500)");
  fake_accounts.fail_next("GET", "/launcher/v1/status", Fault::truncated());
  EXPECT_EQ(sentence(call("native_official_play")),
            "The account server returned an invalid response.");
  // This delay is longer than the client waits, so a late answer is reported as an unreachable
  // service, not as an invalid response.
  fake_accounts.fail_next("GET", "/launcher/v1/status",
                          Fault::slow(std::chrono::milliseconds(4000)));
  EXPECT_EQ(sentence(call("native_sign_in_providers")),
            "Can't reach the Velmora Games service right now.");
}

}  // namespace
}  // namespace ql::auth::test
