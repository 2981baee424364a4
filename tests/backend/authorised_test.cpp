/*
 * Checks the repeat rule of send_authorised: a request goes out with the cached token and, after a
 * 401 or 403, the token is dropped, a refresh is forced and the request is sent once more. A
 * counting token provider logs its calls and numbers its tokens, so the call log and the
 * Authorization headers seen by the fake server together prove the order. The scripts cover the
 * server's answers, and a separate test covers a provider that refuses at either step.
 */
#include "backend/authorised.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/calls.hpp"
#include "tests/backend/backend_fixture.hpp"

namespace ql::backend {
namespace {

using ::ql::testing::Reply;

// Hands out "cached-<n>" from the cache and "fresh-<n>" from a forced refresh, and records the
// order of the calls; either step can be told to refuse.
class CountingTokens : public TokenProvider {
 public:
  // The call is logged before the refusal is considered, so refused calls appear in the log too.
  // The number in the token is the log's size after that, which counts drops as well: get, drop,
  // refresh gives cached-1 and then fresh-3.
  std::expected<std::string, std::string> get_access_token(const BackendTarget& target) override {
    calls.push_back("get:" + std::string(target.server_key()));
    if (!get_refusal.empty()) return std::unexpected(get_refusal);
    return "cached-" + std::to_string(calls.size());
  }
  void drop_cached_access_token(const BackendTarget& target) override {
    calls.push_back("drop:" + std::string(target.server_key()));
  }
  std::expected<std::string, std::string> force_refresh_session(
      const BackendTarget& target) override {
    calls.push_back("refresh:" + std::string(target.server_key()));
    if (!refresh_refusal.empty()) return std::unexpected(refresh_refusal);
    return "fresh-" + std::to_string(calls.size());
  }

  std::vector<std::string> calls;
  std::string get_refusal;
  std::string refresh_refusal;
};

struct Script {
  const char* name;
  std::vector<Reply> replies;
  // The status handed to the caller; when the request was repeated, that of the second answer.
  long final_status;  // 0: the send failed
  std::vector<std::string> calls;
  std::vector<std::string> bearer_tokens;  // as the server saw them, in order
};

class AuthorisedCall : public BackendFixture, public ::testing::WithParamInterface<Script> {};

TEST_P(AuthorisedCall, RepeatsOnceAfter401Or403) {
  const Script& script = GetParam();
  // Each queued reply answers one request, in order. A script may queue more replies than the rule
  // should use, so that a surplus request changes the outcome.
  for (const Reply& reply : script.replies) fake.push("GET", "/launcher/v1/me", reply);
  CountingTokens tokens;
  const BackendTarget box = BackendTarget::custom_server("box", fake.url());
  auto client = get_backend_client(state, settings, box);
  ASSERT_TRUE(client);

  auto result = send_authorised(*client, tokens, box,
                                make_request(Method::get, fake.url() + "/launcher/v1/me"));
  // Two levels of result: the outer one fails when no token can be had, while a failed send is an
  // error inside a successful outer result.
  ASSERT_TRUE(result) << result.error();
  if (script.final_status == 0) {
    EXPECT_FALSE(result->has_value());
  } else {
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->status, script.final_status);
  }
  EXPECT_EQ(tokens.calls, script.calls);
  std::vector<std::string> seen;
  for (const auto& r : fake.requests_to("/launcher/v1/me"))
    seen.push_back(r.header("Authorization"));
  EXPECT_EQ(seen, script.bearer_tokens);
}

// In second_401_is_final the third reply is a 200, so a second repeat would end in 200 instead of
// 401. A closed connection gives no status to judge the token by, so that script expects neither a
// drop nor a refresh.
INSTANTIATE_TEST_SUITE_P(
    Scripts, AuthorisedCall,
    ::testing::Values(
        Script{"ok_first_time", {Reply::json(200, "{}")}, 200, {"get:box"}, {"Bearer cached-1"}},
        Script{"unauthorized_then_ok",
               {Reply::error(401, "AUTH_UNAUTHORIZED"), Reply::json(200, "{}")},
               200,
               {"get:box", "drop:box", "refresh:box"},
               {"Bearer cached-1", "Bearer fresh-3"}},
        Script{"forbidden_then_ok",
               {Reply::error(403, "AUTH_UNAUTHORIZED"), Reply::json(200, "{}")},
               200,
               {"get:box", "drop:box", "refresh:box"},
               {"Bearer cached-1", "Bearer fresh-3"}},
        Script{"second_401_is_final",
               {Reply::error(401, "AUTH_UNAUTHORIZED"), Reply::error(401, "AUTH_UNAUTHORIZED"),
                Reply::json(200, "{}")},
               401,
               {"get:box", "drop:box", "refresh:box"},
               {"Bearer cached-1", "Bearer fresh-3"}},
        Script{"other_errors_are_not_repeated",
               {Reply::error(500, "X")},
               500,
               {"get:box"},
               {"Bearer cached-1"}},
        Script{"unsent_request_is_not_repeated",
               {Reply::closed()},
               0,
               {"get:box"},
               {"Bearer cached-1"}}),
    [](const auto& info) { return std::string(info.param.name); });

class AuthorisedRefusals : public BackendFixture {};

TEST_F(AuthorisedRefusals, TokenSentencesPassThrough) {
  const BackendTarget official = BackendTarget::official();
  auto client = get_official_client(state, settings);
  ASSERT_TRUE(client);
  const Request request = make_request(Method::get, fake.url() + "/launcher/v1/me");

  CountingTokens no_session;
  no_session.get_refusal = "Your session expired. Sign in again.";
  auto refused = send_authorised(*client, no_session, official, request);
  EXPECT_EQ(refused.error(), "Your session expired. Sign in again.");
  EXPECT_TRUE(fake.requests().empty());

  // Here the cached token is handed out and only the refresh refuses. The refusal's sentence
  // replaces the 401 answer, and the single request shows that nothing is repeated without a new
  // token.
  fake.push("GET", "/launcher/v1/me", Reply::error(401, "AUTH_UNAUTHORIZED"));
  CountingTokens banned;
  banned.refresh_refusal = "This account has been banned.";
  auto refresh_refused = send_authorised(*client, banned, official, request);
  EXPECT_EQ(refresh_refused.error(), "This account has been banned.");
  EXPECT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(banned.calls,
            (std::vector<std::string>{"get:official", "drop:official", "refresh:official"}));
}

}  // namespace
}  // namespace ql::backend
