// The realm hosting calls against the fake backend over HTTPS, with the accounts' real sessions
// as the token provider: the authorised request, the one renewal after a 401 or 403, the error
// answer read into a RealmApiError, the failures without an answer, and the sentence of each
// failure.
#include "coop/realm/backend_calls.hpp"

#include <gmock/gmock.h>

#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth/sessions.hpp"
#include "tests/coop/realm_fixture.hpp"

namespace ql::coop {

// How a failure reads in a test's message.
void PrintTo(const RealmApiError& e, std::ostream* out) {
  *out << "{code \"" << e.code << "\", message \"" << e.message << "\", reason "
       << (e.reason ? "\"" + *e.reason + "\"" : std::string("none")) << ", status " << e.status
       << "}";
}

namespace {

using ::ql::testing::Fault;
using ::ql::testing::kRealmHeartbeatPath;
using ::ql::testing::kRealmMinePath;
using ::ql::testing::LoggedRequest;
using ::ql::testing::realm_error_reply;
using ::ql::testing::Reply;
using ::testing::StartsWith;

// The session renewal's own route. FailuresWithoutAnAnswer makes the fake refuse one POST to it,
// so the renewal fails and not the realm call.
constexpr const char* kRefreshPath = "/launcher/v1/auth/refresh";
// Joined to fake.url() before use, because send_hub_peer_request is given a whole URL where the
// realm calls are given a path.
constexpr const char* kPeersPath = "/launcher/v1/p2p/hunts/hub-1/peers";
constexpr const char* kSessionExpired = "Your session expired. Sign in again.";

// The failure expected when a call has no HTTP answer to report: status 0, an empty code, no
// reason, and the sentence as the message. Tests compare the whole struct, so a stray code or
// reason fails them too.
RealmApiError unanswered(std::string_view sentence) {
  return {.code = "", .message = std::string(sentence), .reason = std::nullopt, .status = 0};
}

// A signed-in host of the realm "ember-hall" on the fake backend's official server.
class RealmCalls : public RealmHostFixture {};

// The fixture saves only a refresh token and this test skips hold_access_token, so the first GET
// has to obtain its access token itself. That is the single refresh counted at the end.
TEST_F(RealmCalls, GetSendsTheOfficialBearerTokenAndNothingElseAndKeepsTheCachedToken) {
  const auto answer = realm_backend_get(app, kRealmMinePath);
  ASSERT_TRUE(answer) << ::testing::PrintToString(answer.error());
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(nlohmann::json::parse(answer->body)["hosted"]["name"], "ember-hall");

  ASSERT_TRUE(realm_backend_get(app, kRealmMinePath));
  const auto sent = fake.requests_to(kRealmMinePath);
  // Stops the test here on a wrong count, since the lines below index both entries.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_TRUE(sent[0].tls);
  // Only the scheme and the token's first letters are compared, so the check does not depend on
  // the token's value.
  EXPECT_THAT(bearer(sent[0]), StartsWith("Bearer ey"));
  EXPECT_FALSE(sent[0].has_header("Accept-Language"));
  EXPECT_TRUE(sent[0].body.empty());
  // The second call takes the cached token: one refresh of the saved session for both.
  EXPECT_EQ(bearer(sent[1]), bearer(sent[0]));
  // A count of 2 would mean that the second call ignored the cached token and renewed again.
  EXPECT_EQ(accounts.refresh_calls(), 1);
}

// Each case posts one body and compares the bytes on the wire, then the outcome. The expected text
// has online before hosting, the order in which the members were inserted, so a body that sorted
// its keys would fail.
TEST_F(RealmCalls, PostSendsItsBodyAsJsonEvenAnEmptyObject) {
  struct Case {
    core::OrderedJson body;
    const char* sent;
    // The expected result in the call's own type: either a response or a RealmApiError, so one
    // table covers both the success and the refusal.
    RealmAnswer outcome;
  };
  // An empty body with status 204 must come back as a plain success; nothing may try to parse it
  // as JSON.
  const backend::Response no_content{.status = 204, .headers = {}, .body = ""};
  const std::vector<Case> cases = {
      // The heartbeat route answers 204 without a body: a success.
      {core::OrderedJson{{"online", true}, {"hosting", {{"maxPlayers", 8}, {"maxServers", 2}}}},
       R"({"online":true,"hosting":{"maxPlayers":8,"maxServers":2}})", no_content},
      // {} still goes out as JSON; the route's refusal is read into the failure.
      {core::OrderedJson::object(), "{}",
       std::unexpected(RealmApiError{.code = "VALIDATION_FAILED",
                                     .message = "The heartbeat needs a boolean online.",
                                     .reason = std::nullopt,
                                     .status = 400})},
  };
  for (const auto& c : cases) {
    // Empties the request log so that the count below belongs to this case alone.
    fake.clear_requests();
    const auto answer = realm_backend_post(app, kRealmHeartbeatPath, c.body);
    const auto sent = fake.requests_to(kRealmHeartbeatPath);
    // One request also for the case refused with 400: that status does not lead to a renewal and a
    // repeat.
    ASSERT_EQ(sent.size(), 1u) << c.sent;
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    EXPECT_EQ(sent[0].body, c.sent);
    EXPECT_THAT(bearer(sent[0]), StartsWith("Bearer "));
    // Compared before either side is opened, so that the branch below reads the same alternative,
    // value or error, from both.
    ASSERT_EQ(answer.has_value(), c.outcome.has_value()) << c.sent;
    if (answer) {
      EXPECT_EQ(answer->status, c.outcome->status);
      EXPECT_EQ(answer->body, c.outcome->body);
    } else {
      EXPECT_EQ(answer.error(), c.outcome.error());
    }
  }
}

// The answers of the first request (and of the repeat), and what the call comes to.
struct RenewalCase {
  // Also becomes the test's name with Get or Post added, so it must be unique and made of letters
  // and digits, as GoogleTest requires.
  const char* name;
  // Every token issued so far is refused by the route itself (a real 401 of the bearer rule).
  bool expire_tokens;
  // Replies queued ahead of the route, one used per request. Once they run out the route answers
  // for itself: Once401 queues a single 401, so the repeat reaches the real route and succeeds.
  std::vector<Reply> scripted;
  // 0: the call succeeds; else the status of its failure.
  int failure_status;
  // Requests the route should see: 1 without a repeat, 2 with one. It doubles as the expected
  // refresh count, because hold_access_token has already used one refresh before the call.
  std::size_t requests;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in place
// of its raw bytes.
void PrintTo(const RenewalCase& c, std::ostream* out) {
  *out << c.name;
}

// The bool selects the verb: true posts to the heartbeat route, false gets the realm route. Both
// calls must follow the same renewal rule.
class Renewal : public RealmCalls,
                public ::testing::WithParamInterface<std::tuple<RenewalCase, bool>> {};

// Holds a token, prepares the refusals, makes one call, then checks the number of requests, the
// number of refreshes and the result. For Once401 that is one refresh up front, a 401, a second
// refresh and a successful repeat: 2 requests and 2 refreshes.
TEST_P(Renewal, RenewsOnceAfter401Or403AndTakesTheRepeatedAnswer) {
  const auto& [c, post] = GetParam();
  const std::string path(post ? kRealmHeartbeatPath : kRealmMinePath);
  // Must come before expire_access_tokens: a call that starts without a token would fetch a new
  // one first, and its request would not be refused.
  hold_access_token();
  // Here the refusal comes from the route's own token check, so the repeat succeeds only if it
  // really carries a new token; a scripted 401 would not show that.
  if (c.expire_tokens) accounts.expire_access_tokens();
  // Queued under the same verb and path as the call below, otherwise the route would answer
  // directly and no renewal would happen.
  for (const auto& reply : c.scripted) fake.push(post ? "POST" : "GET", path, reply);

  const auto answer =
      post ? realm_backend_post(app, path, {{"online", true}}) : realm_backend_get(app, path);

  const auto sent = fake.requests_to(path);
  // Has to hold before sent[1] and sent.back() are read.
  ASSERT_EQ(sent.size(), c.requests);
  // One renewal of the session per repeat; the repeat is the same request.
  EXPECT_EQ(accounts.refresh_calls(), static_cast<int>(c.requests));
  if (c.requests == 2) {
    // The body must survive the first send, so that the repeat does not go out empty. For a GET
    // both are empty.
    EXPECT_EQ(sent[1].body, sent[0].body);
  }
  if (c.failure_status == 0) {
    ASSERT_TRUE(answer) << ::testing::PrintToString(answer.error());
    EXPECT_TRUE(answer->success());
    // The renewed token stays cached for the next call.
    ASSERT_TRUE(realm_backend_get(app, kRealmMinePath));
    // In the Post cases the two requests went to different routes, which shows that the renewed
    // token is shared between calls and not tied to one path.
    EXPECT_EQ(bearer(fake.requests_to(kRealmMinePath).back()), bearer(sent.back()));
    // Unchanged after the extra GET, so that call did not renew again.
    EXPECT_EQ(accounts.refresh_calls(), static_cast<int>(c.requests));
  } else {
    ASSERT_FALSE(answer);
    // The status is that of the last answer: Once403Then401 ends as 401, and its third queued
    // reply stays unused because there is no second repeat.
    EXPECT_EQ(answer.error().status, c.failure_status);
  }
}

// Eight cases combined with both verbs make 16 tests. The refusals cover 401 and 403 alone,
// repeated and mixed; 404 and 500 show that other failures are returned after a single request.
INSTANTIATE_TEST_SUITE_P(
    RealmCalls, Renewal,
    ::testing::Combine(
        ::testing::Values(
            // The route refuses the held token itself and accepts only a renewed one.
            RenewalCase{"ExpiredToken", true, {}, 0, 2},
            RenewalCase{"Once401", false, {Reply::error(401, "AUTH_UNAUTHORIZED")}, 0, 2},
            RenewalCase{
                "Once403", false, {realm_error_reply(403, "AUTH_FORBIDDEN", "Not allowed.")}, 0, 2},
            RenewalCase{
                "Twice401",
                false,
                {Reply::error(401, "AUTH_UNAUTHORIZED"), Reply::error(401, "AUTH_UNAUTHORIZED")},
                401,
                2},
            RenewalCase{
                "Once403Then401",
                false,
                {Reply::error(403, "AUTH_FORBIDDEN"), Reply::error(401, "AUTH_UNAUTHORIZED"),
                 Reply::error(401, "AUTH_UNAUTHORIZED")},
                401,
                2},
            RenewalCase{"Twice403",
                        false,
                        {Reply::error(403, "AUTH_FORBIDDEN"), Reply::error(403, "AUTH_FORBIDDEN")},
                        403,
                        2},
            RenewalCase{"NotFoundIsNotRenewed",
                        false,
                        {realm_error_reply(404, "REALM_NOT_FOUND", "No realm.")},
                        404,
                        1},
            RenewalCase{"ServerErrorIsNotRenewed", false, {Reply::html(500)}, 500, 1}),
        ::testing::Bool()),
    [](const auto& info) {
      // Joins the case name and the verb, for example Once401Post.
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "Post" : "Get");
    });

// Two failures in a row, where the first sets up the second: a refused renewal, then a call that
// finds no saved session.
TEST_F(RealmCalls, FailuresWithoutAnAnswerCarryTheirSentenceAndStatusZero) {
  hold_access_token();
  // The renewal is refused: its sentence, and the request is not sent again.
  accounts.expire_access_tokens();
  // Affects the next refresh only, so it has to be set after hold_access_token, which makes a
  // refresh of its own.
  accounts.fail_next("POST", kRefreshPath, Fault::error("AUTH_REFRESH_INVALID"));
  auto answer = realm_backend_get(app, kRealmMinePath);
  ASSERT_FALSE(answer);
  // The route did answer 401, yet the failure has status 0: what is reported is the renewal that
  // failed, not the answer that led to it.
  EXPECT_EQ(answer.error(), unanswered(kSessionExpired));
  EXPECT_EQ(fake.requests_to(kRealmMinePath).size(), 1u);

  // The refused renewal ended the saved session: no token, so nothing is sent.
  fake.clear_requests();
  answer = realm_backend_post(app, kRealmHeartbeatPath, {{"online", false}});
  ASSERT_FALSE(answer);
  // The sentence comes from the session layer and passes through unchanged as the failure's
  // message.
  EXPECT_EQ(answer.error(), unanswered(auth::kNoSavedSession));
  EXPECT_TRUE(fake.requests_to(kRealmHeartbeatPath).empty());
}

// With a token already held, the lost connection can only concern the realm request and not a
// refresh before it.
TEST_F(RealmCalls, ARequestWithoutAnAnswerIsTheUnreachableSentence) {
  hold_access_token();
  // Every attempt closes (the client opens a new connection once when a reused one was closed).
  fake.set("GET", std::string(kRealmMinePath), Reply::closed());
  const auto answer = realm_backend_get(app, kRealmMinePath);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), unanswered("Couldn't reach the Velmora Games server."));
  // An empty code matches no known sentence, so the text shown is the failure's own message.
  EXPECT_EQ(realm_hosting_error_text(answer.error()), "Couldn't reach the Velmora Games server.");
}

// Leaves out hold_access_token on purpose of the final check: a refresh made beforehand would
// already stand in the fake's log.
TEST_F(RealmCalls, AClientThatCannotBeBuiltSendsNothing) {
  // Must be set before the first call, while no client has been built with the valid certificate.
  settings.extra_ca_pem = "not a certificate";
  const auto answer = realm_backend_post(app, kRealmHeartbeatPath, {{"online", true}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), unanswered(backend::kClientBuildFailed));
  // Looks at the whole log and not at one path, so a token refresh sent before the failure would
  // be noticed as well.
  EXPECT_TRUE(fake.requests().empty());
}

// Success is decided by the status alone. The HTML page with 200 and the body that is not JSON
// with 299 must come back untouched; reading the body is left to the caller.
TEST_F(RealmCalls, EveryStatusFrom200To299IsASuccessWhateverItsBody) {
  hold_access_token();
  for (const Reply& reply : {Reply::json(204, ""), Reply::html(200), Reply::json(299, "not json"),
                             Reply::json(201, "{}")}) {
    // Queues one reply per pass, so each call consumes exactly the reply it is compared with.
    fake.push("GET", std::string(kRealmMinePath), reply);
    const auto answer = realm_backend_get(app, kRealmMinePath);
    ASSERT_TRUE(answer) << reply.status << ": " << ::testing::PrintToString(answer.error());
    EXPECT_EQ(answer->status, reply.status);
    EXPECT_EQ(answer->body, reply.body);
  }
}

// An error answer, the failure read from it, and the sentence shown for it.
struct ErrorAnswerCase {
  const char* name;
  Reply reply;
  // Compared as a whole: code, message, reason and status.
  RealmApiError error;
  // What realm_hosting_error_text makes of that failure. It differs from error.message where a
  // known code has its own sentence or the message is empty.
  std::string text;
};

void PrintTo(const ErrorAnswerCase& c, std::ostream* out) {
  *out << c.name;
}

class ErrorAnswer : public RealmCalls, public ::testing::WithParamInterface<ErrorAnswerCase> {};

// Runs both steps a failed call goes through: the answer is read into a RealmApiError, and that
// error is turned into the sentence for the user.
TEST_P(ErrorAnswer, IsReadIntoTheFailureAndItsSentence) {
  const auto& c = GetParam();
  hold_access_token();
  // A 401 or 403 is answered the same way to the repeat after the renewal.
  const int answers = c.reply.status == 401 || c.reply.status == 403 ? 2 : 1;
  // With a single queued 403 the repeat would reach the real route, which succeeds, and the call
  // would not fail at all.
  for (int i = 0; i < answers; ++i) fake.push("GET", std::string(kRealmMinePath), c.reply);

  const auto answer = realm_backend_get(app, kRealmMinePath);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), c.error);
  EXPECT_EQ(realm_hosting_error_text(answer.error()), c.text);
}

// A JSON reply with only its content type replaced; status and body stay as given.
Reply plain_text(int status, std::string body) {
  Reply r = Reply::json(status, std::move(body));
  r.content_type = "text/plain";
  return r;
}

// The text followed by more blanks than its own length.
std::string padded(std::string text) {
  // For a text of n characters the result has 2n + 2, so its first half is n + 1: the whole text
  // and one blank. The 31 characters of the CutInTransit object become 64, and the 32 that arrive
  // would still parse as complete JSON.
  return text + std::string(text.size() + 2, ' ');
}

// Spells out all four members in order, so the tables below can show an absent reason (nullopt)
// apart from an empty one.
RealmApiError failure(std::string code, std::string message, std::optional<std::string> reason,
                      std::uint16_t status) {
  return {std::move(code), std::move(message), std::move(reason), status};
}

// Expected for REALM_FULL in both suites, whatever message the server sent with it.
const char* const kFull = "This realm already runs the most servers its host allows.";
// Contains letters outside ASCII, a line break and double quotes, so it must pass through JSON
// escaping and back without change.
const char* const kOwnMessage =
    "Realm names are 3 to 24 letters: «ember hall» isn't one.\n\"Try\" again";

// The body is used only if it is one complete JSON object with an object under "error"; a cut
// body, trailing text, an array or a string there leaves just the status. Within a valid error
// object each member stands alone: a repeated code is dropped while "Two codes." is kept. The
// sentence is chosen from the code first, then the message, and last the status, as in "(status
// 502)".
INSTANTIATE_TEST_SUITE_P(
    RealmCalls, ErrorAnswer,
    ::testing::Values(
        ErrorAnswerCase{"KnownCodeWinsOverTheMessage",
                        realm_error_reply(409, "REALM_FULL", "Your realm runs 2 of 2 servers."),
                        failure("REALM_FULL", "Your realm runs 2 of 2 servers.", std::nullopt, 409),
                        kFull},
        ErrorAnswerCase{
            "IneligibleWithItsReason",
            realm_error_reply(409, "REALM_HOST_INELIGIBLE", "Low memory.", "HOST_MEMORY_LOW"),
            failure("REALM_HOST_INELIGIBLE", "Low memory.", "HOST_MEMORY_LOW", 409),
            "This PC cannot host the realm right now: it has too little free memory."},
        ErrorAnswerCase{"AnEmptyReasonIsKept",
                        realm_error_reply(409, "REALM_HOST_INELIGIBLE", "", ""),
                        failure("REALM_HOST_INELIGIBLE", "", "", 409),
                        "This PC cannot host the realm right now: the server's checks did not "
                        "pass."},
        ErrorAnswerCase{"UnknownCodeShowsTheServersMessageAsItIs",
                        realm_error_reply(422, "REALM_NAME_INVALID", kOwnMessage),
                        failure("REALM_NAME_INVALID", kOwnMessage, std::nullopt, 422), kOwnMessage},
        ErrorAnswerCase{"MembersOfOtherTypesCountAsMissing",
                        Reply::json(409, R"({"error":{"code":42,"message":7,"reason":null}})"),
                        failure("", "", std::nullopt, 409),
                        "The server refused the request (status 409)."},
        ErrorAnswerCase{"PlainText502", plain_text(502, "Bad gateway"),
                        failure("", "", std::nullopt, 502),
                        "The server refused the request (status 502)."},
        ErrorAnswerCase{"HtmlPage", Reply::html(503), failure("", "", std::nullopt, 503),
                        "The server refused the request (status 503)."},
        ErrorAnswerCase{
            "CutJson", Reply::json(500, R"({"error":{"code":"REALM_FULL","message":"Yo)"),
            failure("", "", std::nullopt, 500), "The server refused the request (status 500)."},
        // The half that arrives is a whole error object and blanks: still not read.
        ErrorAnswerCase{
            "CutInTransit", Reply::truncated(500, padded(R"({"error":{"code":"REALM_FULL"}})")),
            failure("", "", std::nullopt, 500), "The server refused the request (status 500)."},
        ErrorAnswerCase{
            "TextAfterTheJson", Reply::json(409, R"({"error":{"code":"REALM_FULL"}} trailing)"),
            failure("", "", std::nullopt, 409), "The server refused the request (status 409)."},
        ErrorAnswerCase{"EmptyBody", Reply::json(500, ""), failure("", "", std::nullopt, 500),
                        "The server refused the request (status 500)."},
        ErrorAnswerCase{"ErrorIsNotAnObject", Reply::json(409, R"({"error":"REALM_FULL"})"),
                        failure("", "", std::nullopt, 409),
                        "The server refused the request (status 409)."},
        ErrorAnswerCase{"TopLevelArray", Reply::json(409, R"([{"error":{"code":"REALM_FULL"}}])"),
                        failure("", "", std::nullopt, 409),
                        "The server refused the request (status 409)."},
        // A member given twice is not taken; the other members still are.
        ErrorAnswerCase{
            "RepeatedCode",
            Reply::json(
                409,
                R"({"error":{"code":"REALM_FULL","code":"REALM_FULL","message":"Two codes."}})"),
            failure("", "Two codes.", std::nullopt, 409), "Two codes."},
        ErrorAnswerCase{"CodeInOtherLetterCase",
                        realm_error_reply(409, "realm_full", "Lower case."),
                        failure("realm_full", "Lower case.", std::nullopt, 409), "Lower case."},
        // The deactivation sentence stands in for the message; the repeat answered the same.
        ErrorAnswerCase{
            "Deactivated",
            Reply::json(
                403,
                R"({"error":{"code":"ACCOUNT_DEACTIVATED","message":"gone","scheduledFor":"2026-03-05T10:00:00Z"}})"),
            failure("ACCOUNT_DEACTIVATED",
                    "Your account is deactivated and will be deleted on 5 March 2026.",
                    std::nullopt, 403),
            "Your account is deactivated and will be deleted on 5 March 2026."}),
    [](const auto& info) { return std::string(info.param.name); });

// Needs no backend, since the text depends on the error alone. The cases follow the order of
// choice: a known code, for an ineligible host its reason, then the server's message, then the
// status.
TEST(RealmHostingErrorText, TurnsEachCodeAndReasonIntoItsSentence) {
  const std::string ineligible = "REALM_HOST_INELIGIBLE";
  const std::string cannot = "This PC cannot host the realm right now: ";
  // Shared by HOST_PRESENCE_STALE and HOST_PRESENCE_MISSING, which read the same to the user.
  const std::string not_reported =
      "it has not reported as a host recently. Keep the launcher open for a minute, then try "
      "again.";
  // Always carries a message of the server's own, so a case fails if that message is shown in
  // place of the sentence for the reason.
  auto host = [&](std::optional<std::string> reason) {
    return failure(ineligible, "The server's own words.", std::move(reason), 409);
  };
  // An unknown, missing or differently written reason falls back to "the server's checks did not
  // pass." The code with a trailing blank is an unknown code, so its valid reason is ignored; as
  // its message is empty too, the status sentence is left.
  const std::vector<std::pair<RealmApiError, std::string>> cases = {
      {failure("REALM_FULL", "Own words.", std::nullopt, 409), kFull},
      {failure("REALM_HUB_EXISTS", "Own words.", std::nullopt, 409),
       "This realm already has a running hub."},
      {failure("REALM_NOT_FOUND", "", std::nullopt, 404),
       "This account does not host a realm yet."},
      {host("HOST_COOLDOWN"), cannot + "it is cooling down after a session that failed."},
      {host("HOST_MEMORY_LOW"), cannot + "it has too little free memory."},
      {host("HOST_PRESENCE_STALE"), cannot + not_reported},
      {host("HOST_PRESENCE_MISSING"), cannot + not_reported},
      {host("HOST_CPU_UNSUITABLE"), cannot + "its processor is busy or the PC is in power saver."},
      {host("HOST_CONSENT_REQUIRED"), cannot + "hosting has not been agreed on this PC."},
      {host("HOST_LAUNCHER_OUTDATED"), cannot + "this launcher is too old to host. Update it."},
      {host("HOST_NETWORK_UNSUITABLE"), cannot + "its connection is too slow for hosting."},
      {host("HOST_RUNTIME_UNVERIFIED"),
       cannot + "its game files are not verified. Repair the installation."},
      {host(std::nullopt), cannot + "the server's checks did not pass."},
      {host("HOST_TOO_FAR_AWAY"), cannot + "the server's checks did not pass."},
      {host("host_memory_low"), cannot + "the server's checks did not pass."},
      // Codes are compared exactly: another letter case is an unknown code.
      {failure("Realm_Full", "The server's own words.", std::nullopt, 409),
       "The server's own words."},
      {failure("REALM_HOST_INELIGIBLE ", "", "HOST_MEMORY_LOW", 409),
       "The server refused the request (status 409)."},
      {failure("", "", std::nullopt, 502), "The server refused the request (status 502)."},
      {failure("SOMETHING_NEW", "", std::nullopt, 429),
       "The server refused the request (status 429)."},
      // No answer: the request's own sentence.
      {unanswered("Couldn't reach the Velmora Games server."),
       "Couldn't reach the Velmora Games server."},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(realm_hosting_error_text(error), text) << ::testing::PrintToString(error);
  }
}

// Unlike the realm calls, this one returns a refusal as a value and fails only without an answer.
// The first call uses up the 401 and the 409, the second the 200, which makes three requests for
// two calls.
TEST_F(RealmCalls, HubPeerRequestHandsBackEveryAnswerAfterOneRenewal) {
  hold_access_token();
  const std::string url = fake.url() + kPeersPath;
  // The three replies are consumed in this order across both calls; the 401 starts the one
  // renewal.
  fake.push("POST", kPeersPath, Reply::error(401, "AUTH_UNAUTHORIZED"));
  fake.push("POST", kPeersPath, realm_error_reply(409, "HUB_GENERATION_STALE", "Old generation."));
  fake.push("POST", kPeersPath, Reply::json(200, R"({"generation":7,"peers":[]})"));

  // A refusal comes back as the answer it is, for the caller to read.
  auto answer = send_hub_peer_request(app, url, {{"generation", 7}});
  ASSERT_TRUE(answer) << answer.error();
  // The 409 is the answer to the repeat. The 401 before it is not handed out.
  EXPECT_EQ(answer->status, 409);
  answer = send_hub_peer_request(app, url, {{"generation", 7}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, R"({"generation":7,"peers":[]})");

  const auto sent = fake.requests_to(kPeersPath);
  ASSERT_EQ(sent.size(), 3u);
  // The loop includes the repeat, which must carry the same body and content type as the request
  // it replaces.
  for (const auto& request : sent) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.body, R"({"generation":7})");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
  }
  // sent[1] is the repeat with the renewed token and sent[2] the second call, so the new token was
  // kept.
  EXPECT_EQ(bearer(sent[2]), bearer(sent[1]));
  // One refresh from hold_access_token and one after the 401.
  EXPECT_EQ(accounts.refresh_calls(), 2);

  // Set once the queued replies are used up; from here each request to the path finds its
  // connection closed.
  fake.set("POST", kPeersPath, Reply::closed());
  answer = send_hub_peer_request(app, url, {{"generation", 7}});
  ASSERT_FALSE(answer);
  // The error is a plain sentence of this call's own, not the unreachable sentence of the realm
  // calls.
  EXPECT_EQ(answer.error(), "Couldn't read the hub's peer list.");
}

}  // namespace
}  // namespace ql::coop
