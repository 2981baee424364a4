// The game session request and its two preceding requests against the fake backend over HTTPS,
// with an access token from the accounts' own session refresh.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/error_answer.hpp"
#include "launch/session_request.hpp"
#include "tests/auth/accounts_fixture.hpp"

namespace {

using ql::backend::BackendTarget;
using ql::backend::Response;
using ql::testing::Reply;
using namespace ql::launch;

// 64 characters is the length of a SHA-256 digest in hexadecimal. Two different digests make a
// swap between fields or artifacts visible in the written body.
const std::string kDigest(64, 'a');
const std::string kOtherDigest(64, 'b');

// The fullest request without a realm: two artifacts and a launcher. Tests take a fresh copy and
// then add or remove the optional parts, so one change does not leak into the next check.
GameSessionRequest official_request() {
  return GameSessionRequest{
      .build_changelist = 4242,
      .executable_sha256 = kDigest,
      .runtime_channel = "stable",
      .runtime_manifest_version = "1.4.0",
      .runtime_artifacts = {{"Velmora.dll", kDigest}, {"winmm.dll", kOtherDigest}},
      .realm = std::nullopt,
      .launcher = GameSessionLauncher{.version = std::string(ql::config::kVersion),
                                      .sha256 = kOtherDigest}};
}

// ---- records ----------------------------------------------------------------------------------

TEST(GameSessionRequestBody, WritesKeysInOrderAndOnlyThePartsThatApply) {
  // The whole body is compared as text, which fixes the key order and the order of the artifacts.
  // The unset realm leaves no key behind, not even a null.
  GameSessionRequest official = official_request();
  EXPECT_EQ(write_game_session_request(official),
            R"({"buildChangelist":4242,"executableSha256":")" + kDigest +
                R"(","runtimeChannel":"stable","runtimeManifestVersion":"1.4.0",)"
                R"("runtimeArtifacts":[{"name":"Velmora.dll","sha256":")" +
                kDigest + R"("},{"name":"winmm.dll","sha256":")" + kOtherDigest +
                R"("}],"launcher":{"version":")" + std::string(ql::config::kVersion) +
                R"(","sha256":")" + kOtherDigest + R"("}})");

  GameSessionRequest realm = official_request();
  // The searched text starts with the end of the artifact array and ends with the launcher key, so
  // it proves that the realm is written between the two.
  realm.realm = GameSessionRealm{.name = "Northwind", .known_host_key = "ed25519:abc"};
  const std::string realm_body = write_game_session_request(realm);
  EXPECT_NE(realm_body.find(R"("runtimeArtifacts":[)"), std::string::npos);
  EXPECT_NE(realm_body.find(R"(}],"realm":{"name":"Northwind","knownHostKey":"ed25519:abc"},)"
                            R"("launcher":{)"),
            std::string::npos)
      << realm_body;

  // Without a known host key the realm object closes right after its name; no null or empty key is
  // sent in its place.
  realm.realm->known_host_key.reset();
  EXPECT_NE(write_game_session_request(realm).find(R"("realm":{"name":"Northwind"},)"),
            std::string::npos);

  GameSessionRequest local = official_request();
  // Parsing is enough here because only the absence of keys matters. With neither a launcher nor a
  // realm the body must still be valid JSON.
  local.launcher.reset();
  const auto parsed = nlohmann::json::parse(write_game_session_request(local));
  EXPECT_FALSE(parsed.contains("launcher"));
  EXPECT_FALSE(parsed.contains("realm"));
}

TEST(ServerAnswers, ReadStrictlyWithThePositionalForm) {
  struct Case {
    const char* body;
    std::optional<std::uint32_t> build;
  };
  // Objects and one-element arrays are both accepted, and an unrelated member such as "online" is
  // ignored. 4294967295 is the largest 32-bit value; 4294967296 is refused instead of wrapping
  // round to 0. Also refused are negative numbers, numbers in quotes, a repeated key even with an
  // equal value, text after the JSON, an array with a second element, and a key in different case.
  const std::vector<Case> status_cases = {
      {R"({"supportedBuildChangelist":4242,"online":true})", 4242},
      {R"(  [4294967295]  )", 4294967295u},
      {R"({"supportedBuildChangelist":4294967296})", std::nullopt},
      {R"({"supportedBuildChangelist":-1})", std::nullopt},
      {R"({"supportedBuildChangelist":"4242"})", std::nullopt},
      {R"({"online":true})", std::nullopt},
      {R"({"supportedBuildChangelist":1,"supportedBuildChangelist":1})", std::nullopt},
      {R"({"supportedBuildChangelist":1} x)", std::nullopt},
      {R"([1,2])", std::nullopt},
      {R"({"SupportedBuildChangelist":1})", std::nullopt},
  };
  for (const Case& c : status_cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(read_server_status(c.body), c.build);
  }

  struct CodeCase {
    const char* body;
    std::optional<std::string> code;
  };
  // The same rules apply to the exchange code, which has to be a string. With a repeated key
  // neither "a" nor "b" is chosen: the whole answer is refused.
  const std::vector<CodeCase> code_cases = {
      {R"({"exchangeCode":"abc","expiresInSeconds":60})", "abc"},
      {R"(["abc"])", "abc"},
      {R"({"exchangeCode":null})", std::nullopt},
      {R"({"exchangeCode":5})", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"exchangeCode":"a","exchangeCode":"b"})", std::nullopt},
  };
  for (const CodeCase& c : code_cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(read_game_session_response(c.body), c.code);
  }
}

TEST(RuntimeReleaseVersion, AcceptsThreeNumbersAndAPlainSuffix) {
  // Leading zeros are allowed, a suffix may start with a hyphen or a plus, and further hyphens may
  // follow inside it.
  for (const char* valid : {"1.4.0", "1.4.0-rc.1", "1.4.0+build.7", "01.004.000", "1.4.0-a-b"}) {
    EXPECT_TRUE(parse_runtime_release_version(valid)) << valid;
  }
  // "1.4.0-" has 6 characters and 59 more make 65, one above the limit. Cutting the last one off
  // gives 64, which is still accepted, so the pair pins the boundary from both sides.
  const std::string long_version = "1.4.0-" + std::string(59, 'a');
  ASSERT_EQ(long_version.size(), 65u);
  EXPECT_TRUE(parse_runtime_release_version(long_version.substr(0, 64)));
  // These fail for a missing or extra number, an empty part, a leading letter, an empty suffix, a
  // plus or underscore within the suffix, or length.
  for (const std::string& invalid :
       {std::string("1.4"), std::string("1.4.0-"), std::string("1.4.0-rc+1"),
        std::string("1.4.0.1"), std::string("1..0"), std::string("v1.4.0"),
        std::string("1.4.0-rc_1"), std::string(""), std::string("1.4.x"), long_version}) {
    EXPECT_FALSE(parse_runtime_release_version(invalid)) << invalid;
  }
}

// ---- refusals of the game session --------------------------------------------------------------

TEST(GameSessionRefusal, MapsToItsSentenceOrCode) {
  struct Case {
    long status;
    std::string body;
    std::string answer;
  };
  // Known realm codes get a fixed sentence, even when the server sends its own message, except for
  // two that are passed on as bare codes. An unlisted REALM_ code shows the server's message if
  // that is a non-empty string. Everything else falls back to the general sentence with the
  // status: a lower-case code, a code that is not a string, an error that is not an object, or a
  // body that is not JSON.
  const std::vector<Case> cases = {
      {403, R"({"error":{"code":"REALM_BANNED"}})", "You cannot join this realm."},
      {409, R"({"error":{"code":"REALM_OFFLINE","message":"ignored"}})",
       "The realm host is offline."},
      {403, R"({"error":{"code":"REALMS_DISABLED"}})", "Realms are not available on this server."},
      {409, R"({"error":{"code":"REALM_OWNER_CHANGED"}})", "REALM_OWNER_CHANGED"},
      {409, R"({"error":{"code":"REALM_JOIN_REQUESTED"}})", "REALM_JOIN_REQUESTED"},
      {403, R"({"error":{"code":"REALM_INVITE_REQUIRED"}})",
       "This realm is invite-only. Ask its host to approve you, or use an invite code."},
      {403, R"({"error":{"code":"REALM_CUSTOM_RULE","message":"Closed for the night"}})",
       "Closed for the night"},
      {403, R"({"error":{"code":"REALM_CUSTOM_RULE"}})",
       "Couldn't request a game session. (server status 403)"},
      {403, R"({"error":{"code":"REALM_CUSTOM_RULE","message":""}})",
       "Couldn't request a game session. (server status 403)"},
      {403, R"({"error":{"code":"REALM_CUSTOM_RULE","message":7}})",
       "Couldn't request a game session. (server status 403)"},
      {403, R"({"error":{"code":"realm_banned"}})",
       "Couldn't request a game session. (server status 403)"},
      {502, "<html>Bad gateway</html>", "Couldn't request a game session. (server status 502)"},
      {500, R"({"error":{"code":5}})", "Couldn't request a game session. (server status 500)"},
      {400, R"({"error":"REALM_BANNED"})", "Couldn't request a game session. (server status 400)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(map_game_session_error(Response{.status = c.status, .headers = {}, .body = c.body}),
              c.answer);
  }

  // A code of the backend's own table keeps that table's sentence, and the deactivation notice
  // comes before everything else.
  const std::string table_sentence = ql::backend::error_from_response(
      Response{.status = 401, .headers = {}, .body = R"({"error":{"code":"AUTH_UNAUTHORIZED"}})"},
      "Couldn't request a game session.");
  EXPECT_EQ(map_game_session_error(Response{
                .status = 401, .headers = {}, .body = R"({"error":{"code":"AUTH_UNAUTHORIZED"}})"}),
            table_sentence);
  // The equality above would also hold if both sides had fallen back to the general sentence. A
  // missing status text shows that the table really supplied the answer.
  EXPECT_EQ(table_sentence.find("server status"), std::string::npos) << table_sentence;
  const std::string deactivated =
      R"({"error":{"code":"ACCOUNT_DEACTIVATED","scheduledFor":"2027-01-01T00:00:00Z"}})";
  // The expected text comes from the backend's own reader, so this checks which answer wins and
  // does not repeat the wording.
  EXPECT_EQ(map_game_session_error(Response{.status = 403, .headers = {}, .body = deactivated}),
            *ql::backend::read_deactivation_notice(deactivated));

  // A body that did not arrive whole counts as empty: the realm code in it is not believed.
  EXPECT_EQ(map_game_session_error(Response{.status = 403,
                                            .headers = {},
                                            .body = R"({"error":{"code":"REALM_BANNED"}})",
                                            .body_complete = false}),
            "Couldn't request a game session. (server status 403)");
}

// ---- over HTTPS ---------------------------------------------------------------------------------

class SessionRequestTest : public ql::auth::test::AccountsFixture {
 protected:
  // The launch routes join those the accounts fixture already serves, so sign-in, refresh and
  // launch requests all reach one fake server.
  SessionRequestTest() { fake.add_routes(ql::testing::launch_routes()); }

  ql::backend::BackendClient official_client() {
    auto c = ql::backend::get_official_client(clients, settings.backend);
    EXPECT_TRUE(c.has_value());
    return *c;
  }
  // A custom server that is really the same fake, so replies pushed to it reach official and
  // custom targets alike.
  BackendTarget local() const { return BackendTarget::custom_server("lan-1", fake.url()); }

  // Nothing listens there: no answer arrives.
  static constexpr char kNobody[] = "https://127.0.0.1:1";
  static BackendTarget unreachable_local() {
    return BackendTarget::custom_server("lan-2", kNobody);
  }
  // Changes a copy, so the fixture's settings stay usable. Tests pass it together with a client
  // built from the normal settings, and the request still fails: the address is taken from the
  // settings argument.
  ql::config::BackendSettings unreachable_official() const {
    ql::config::BackendSettings s = settings.backend;
    s.official_url = kNobody;
    return s;
  }

  // A fresh access token, as the launch takes it right before these requests.
  std::string fresh_token() {
    // The refresh needs a signed-in account to work on, so seeding has to come first.
    seed_signed_in("ada@example.com", "Ada");
    auto token = accounts.sessions().force_refresh_session(official());
    // A fatal assertion cannot be used in a function that returns a value. A failed refresh is
    // therefore reported here, and the test goes on with an empty token.
    EXPECT_TRUE(token.has_value()) << token.error();
    return token.value_or("");
  }
};

TEST_F(SessionRequestTest, GrantsAnExchangeCodeForABearerRequest) {
  const std::string token = fresh_token();
  const GameSessionRequest request = official_request();
  auto code = request_game_session(official_client(), official(), settings.backend, token, request);
  ASSERT_TRUE(code.has_value()) << code.error();
  // The fake numbers the codes it grants, and this is the first request for one.
  EXPECT_EQ(*code, ql::testing::exchange_code_for(1));

  const auto sent = requests_to("/launcher/v1/game-sessions");
  // Exactly one request is required before the first entry is inspected; an empty list would make
  // the index below invalid.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].tls);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + token);
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  // Comparing with the writer's output shows that the body is sent unchanged. The writer's own
  // format is checked separately.
  EXPECT_EQ(sent[0].body, write_game_session_request(request));
}

TEST_F(SessionRequestTest, PassesEveryRefusalOnWithoutARetry) {
  const std::string token = fresh_token();
  struct Case {
    Reply reply;
    std::string answer;
  };
  // The two 201 rows show that a success status is not enough: the code has to be a string and the
  // body has to arrive whole. The 401 row takes its sentence from the backend's table, as the
  // mapping test does.
  const std::vector<Case> cases = {
      {Reply::json(409, R"({"error":{"code":"REALM_OWNER_CHANGED"}})"), "REALM_OWNER_CHANGED"},
      {Reply::json(403,
                   R"({"error":{"code":"REALM_CUSTOM_RULE","message":"Closed for the night"}})"),
       "Closed for the night"},
      {Reply::html(502), "Couldn't request a game session. (server status 502)"},
      {Reply::json(201, R"({"exchangeCode":5})"),
       "The game server returned an invalid launch response."},
      {Reply::truncated(201, R"({"exchangeCode":"abcdefgh"})"),
       "The game server returned an invalid launch response."},
      // A 401 is not answered by a refresh and a second try: the token is fresh.
      {Reply::error(401, "AUTH_UNAUTHORIZED"),
       ql::backend::error_from_response(
           Response{
               .status = 401, .headers = {}, .body = R"({"error":{"code":"AUTH_UNAUTHORIZED"}})"},
           "Couldn't request a game session.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // Clearing first makes the count at the end of the loop cover this one call. A retry would
    // raise it to two.
    fake.clear_requests();
    fake.push("POST", "/launcher/v1/game-sessions", c.reply);
    auto code = request_game_session(official_client(), official(), settings.backend, token,
                                     official_request());
    ASSERT_FALSE(code.has_value()) << *code;
    EXPECT_EQ(code.error(), c.answer);
    EXPECT_EQ(requests_to("/launcher/v1/game-sessions").size(), 1u);
  }

  // No response means no status to report, so the sentence ends without the part in parentheses.
  // The token is still the one from the start of the test.
  auto unanswered = request_game_session(official_client(), official(), unreachable_official(),
                                         token, official_request());
  ASSERT_FALSE(unanswered.has_value());
  EXPECT_EQ(unanswered.error(), "Couldn't request a game session.");
}

// The first call uses the fake's standard answer of 4242. The request must carry no Authorization
// header, since the function is not given a token at all.
TEST_F(SessionRequestTest, SupportedBuildIsAskedWithoutAToken) {
  auto build = fetch_supported_build(official_client(), official(), settings.backend);
  ASSERT_TRUE(build.has_value()) << build.error();
  EXPECT_EQ(*build, 4242u);
  const auto sent = requests_to("/launcher/v1/status");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].has_header("Authorization"));

  struct Case {
    Reply reply;
    bool official;
    std::string answer;
  };
  // The first two replies are valid JSON with status 200 but hold no usable build number, one
  // being too large and one missing. They get a different sentence from the 503, whose status is
  // shown to the player.
  const std::vector<Case> cases = {
      {Reply::json(200, R"({"supportedBuildChangelist":4294967296})"), true,
       "The game server returned an invalid build response."},
      {Reply::json(200, R"({"online":true})"), true,
       "The game server returned an invalid build response."},
      {Reply::html(503), true, "Couldn't read the supported game build. (server status 503)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // The pushed reply takes the place of the standard answer for the next request to this path,
    // so it must be queued before the call.
    fake.push("GET", "/launcher/v1/status", c.reply);
    const BackendTarget target = c.official ? official() : local();
    auto client = ql::backend::get_backend_client(clients, settings.backend, target);
    ASSERT_TRUE(client.has_value());
    auto answer = fetch_supported_build(*client, target, settings.backend);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), c.answer);
  }

  // When no answer arrives, the sentence depends on the target: the official server is named, a
  // custom one is just "this server".
  auto official_unanswered =
      fetch_supported_build(official_client(), official(), unreachable_official());
  ASSERT_FALSE(official_unanswered.has_value());
  EXPECT_EQ(official_unanswered.error(), "Couldn't reach the Velmora Games game server.");
  auto custom = ql::backend::get_backend_client(clients, settings.backend, unreachable_local());
  // Getting a client succeeds although nothing listens at the address, so the failure only shows
  // once a request is made.
  ASSERT_TRUE(custom.has_value());
  auto local_unanswered = fetch_supported_build(*custom, unreachable_local(), settings.backend);
  ASSERT_FALSE(local_unanswered.has_value());
  EXPECT_EQ(local_unanswered.error(), "Couldn't reach this server.");
}

TEST_F(SessionRequestTest, LocalServerRuntimeReleaseNeedsAValidPublishedVersion) {
  // The channel is part of the path, between the fixed prefix and the platform.
  const std::string path = "/launcher/v1/runtime/stable/windows-x86_64";
  fake.push("GET", path, Reply::json(200, R"({"version":"1.4.0-rc.1","url":"ignored"})"));
  auto version = fetch_server_runtime_release(clients, settings.backend, local(), "stable", "tok");
  ASSERT_TRUE(version.has_value()) << version.error();
  // The version is returned with its suffix, and the other member of the answer is ignored.
  EXPECT_EQ(*version, "1.4.0-rc.1");
  ASSERT_EQ(requests_to(path).size(), 1u);
  // The token is sent exactly as passed in. No account is signed in here, so a made-up value will
  // do.
  EXPECT_EQ(requests_to(path)[0].header("Authorization"), "Bearer tok");

  struct Case {
    Reply reply;
    std::string answer;
  };
  const std::string unpublished =
      "This server has not published a runtime release for the stable channel, so it cannot "
      "approve Play.";
  // 204 and 404 both mean that nothing is published, and that sentence names the channel. A 200
  // still fails if the version is missing or breaks the three-number rule, as "1.4" does. Other
  // statuses are reported with their number.
  const std::vector<Case> cases = {
      {Reply::json(204, ""), unpublished},
      {Reply::error(404, "NOT_FOUND"), unpublished},
      {Reply::json(200, R"({"version":"1.4"})"),
       "This server returned an invalid runtime release."},
      {Reply::json(200, R"({"name":"1.4.0"})"), "This server returned an invalid runtime release."},
      {Reply::html(500), "Couldn't read this server's runtime release. (server status 500)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    fake.push("GET", path, c.reply);
    auto answer = fetch_server_runtime_release(clients, settings.backend, local(), "stable", "tok");
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), c.answer);
  }

  auto unanswered =
      fetch_server_runtime_release(clients, settings.backend, unreachable_local(), "stable", "tok");
  ASSERT_FALSE(unanswered.has_value());
  EXPECT_EQ(unanswered.error(), "Couldn't reach this server.");

  // Drops the requests made so far, so that the final check speaks only of the refused channels.
  fake.clear_requests();
  // Wrong case, an unknown name and an empty name are all refused. The check comes before any
  // network use, so no such text ends up in a request path.
  for (const char* channel : {"Stable", "nightly", ""}) {
    auto refused = fetch_server_runtime_release(clients, settings.backend, local(), channel, "t");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "Invalid runtime channel.");
  }
  EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
