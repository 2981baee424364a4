// Username check and change, the account re-read, and how long a cached access token is used.
#include <gmock/gmock.h>

#include "tests/auth/accounts_fixture.hpp"

namespace ql::auth::test {
namespace {

using nlohmann::json;
using ::ql::testing::Fault;

// Drives the username commands and the access-token cache against a fake account server, and
// compares what the caller gets with the requests and refreshes the server counted. Command tests
// seed a session where they need one, call a native command by name and read back the recorded
// requests. The parameterised test goes below the commands: it commits a token of chosen lifetime
// straight into the session store, then moves the clock offset to find the second at which the
// token stops being served.
constexpr const char* kUsernameEmail = "neo@example.com";

class Account : public AccountsFixture {
 protected:
  void sign_in(std::string display_name = "") { seed_signed_in(kUsernameEmail, display_name); }
};

TEST_F(Account, CheckSendsTheWholeNameWithoutAToken) {
  // Unescaped, the & would cut the value to "a b" and the + could come back as a space, so
  // equality proves the escaping.
  const std::string name = "a b&c+d/é";
  auto check = call("native_check_username", {{"name", name}});
  ASSERT_TRUE(check) << check.error();
  EXPECT_TRUE(check->contains("available"));
  const auto sent = requests_to("/launcher/v1/username");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].params.count("name"), 1u);
  EXPECT_EQ(sent[0].params.find("name")->second, name);
  EXPECT_FALSE(sent[0].has_header("Authorization"));
  EXPECT_EQ(fake_accounts.refresh_calls(), 0);
}

TEST_F(Account, SettingTheNameAnswersTheAccountAndDropsTheCachedToken) {
  sign_in();
  auto before = call("native_refresh_account");
  ASSERT_TRUE(before) << before.error();
  EXPECT_EQ((*before)["needsUsername"], true);
  EXPECT_EQ(fake_accounts.refresh_calls(), 1);

  auto named = call("native_set_username", {{"username", "Neo"}});
  ASSERT_TRUE(named) << named.error();
  EXPECT_EQ((*named)["displayName"], "Neo");
  EXPECT_EQ((*named)["needsUsername"], false);
  EXPECT_EQ(json::parse(requests_to("/launcher/v1/username").at(0).body),
            json({{"username", "Neo"}}));
  // If the rename had kept the cached token, this call would be served from it and the count would
  // stay at 1.
  ASSERT_TRUE(accounts.sessions().get_access_token(official()));
  EXPECT_EQ(fake_accounts.refresh_calls(), 2) << "the next token comes from a new refresh";

  auto after = call("native_refresh_account");
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(*after, *named);
}

TEST_F(Account, RefusalsOfTheAuthorisedCommands) {
  EXPECT_EQ(sentence(call("native_refresh_account")), "Your session expired. Sign in again.");
  EXPECT_EQ(sentence(call("native_set_username", {{"username", "x"}})),
            "Your session expired. Sign in again.");
  EXPECT_TRUE(requests_to("/launcher/v1/me").empty());
  sign_in("Neo");
  // Each fault is queued right before the one call it is for. A known code becomes its own
  // sentence, a cut-off body the invalid-answer sentence, and the unknown code X the command's
  // fallback with the status.
  fake_accounts.fail_next("POST", "/launcher/v1/username", Fault::error("AUTH_DISPLAY_NAME_TAKEN"));
  EXPECT_EQ(sentence(call("native_set_username", {{"username", "Trinity"}})),
            "That username is already taken.");
  fake_accounts.fail_next("GET", "/launcher/v1/me", Fault::truncated());
  EXPECT_EQ(sentence(call("native_refresh_account")),
            "The account server returned an invalid response.");
  fake_accounts.fail_next("GET", "/launcher/v1/me", Fault::error(500, "X"));
  EXPECT_EQ(sentence(call("native_refresh_account")),
            "Couldn't refresh your account status. (server status 500)");
}

// A token is used for min(exp − iat, 900) − 90 seconds of the cache's clock.
struct Lifetime {
  std::int64_t lifetime_s;
  std::int64_t used_for_s;  // 0: never served from the cache
};

class CachedTokenUse : public Account, public ::testing::WithParamInterface<Lifetime> {};

TEST_P(CachedTokenUse, EndsBeforeTheTokenDoes) {
  sign_in("Neo");
  const std::string token =
      fake_accounts.access_token(kUsernameEmail, 1000, 1000 + GetParam().lifetime_s);
  const auto account = read_native_account(
      R"({"userId":"u","displayName":"Neo","email":"e","discordLinked":false,"status":"active",)"
      R"("approvalStatus":"approved","needsUsername":false})");
  ASSERT_TRUE(account);
  auto& sessions = accounts.sessions();
  // Committed directly so that the test picks the access token; the refresh token comes from a
  // fake sign-in so that the later refresh can succeed.
  ASSERT_TRUE(sessions.commit_session(
      official(), 0, {token, fake_accounts.sign_in(kUsernameEmail).refresh_token, *account}));
  // With 0 there is no earlier second to test. Otherwise the last usable one, offset 809 for a
  // lifetime of 3600, must still return the same token.
  if (GetParam().used_for_s > 0) {
    clock_offset_s = GetParam().used_for_s - 1;
    EXPECT_EQ(sessions.get_access_token(official()), token);
    EXPECT_EQ(fake_accounts.refresh_calls(), 0);
  }
  clock_offset_s = GetParam().used_for_s;
  auto fresh = sessions.get_access_token(official());
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_NE(*fresh, token);
  EXPECT_EQ(fake_accounts.refresh_calls(), 1);
}

// 3600 hits the cap: 900 − 90 = 810. 600 stays below it: 600 − 90 = 510. 90 gives exactly 0 and 89
// gives −1; both must lead to a refresh at once.
INSTANTIATE_TEST_SUITE_P(Lifetimes, CachedTokenUse,
                         ::testing::Values(Lifetime{3600, 810}, Lifetime{600, 510}, Lifetime{90, 0},
                                           Lifetime{89, 0}),
                         [](const auto& info) {
                           return "lifetime_" + std::to_string(info.param.lifetime_s);
                         });

}  // namespace
}  // namespace ql::auth::test
