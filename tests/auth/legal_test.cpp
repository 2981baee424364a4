// The consent to the legal documents and account deletion of an official account, through the
// command layer against the fake backend, and the reading of the backend's answers.
#include <gmock/gmock.h>

#include <variant>

#include "auth/consent.hpp"
#include "auth/deletion.hpp"
#include "backend/error_answer.hpp"
#include "tests/auth/accounts_fixture.hpp"

namespace ql::auth::test {
namespace {

using nlohmann::json;
using ::ql::testing::Fault;

constexpr const char* kLegalEmail = "ada@example.com";
constexpr const char* kConsentPath = "/launcher/v1/account/consent";
constexpr const char* kDeletionPath = "/launcher/v1/account/deletion";
// Expected when an answer arrives but cannot be read, such as an HTML page or a truncated body;
// kUnreachable is for an answer that does not come in time.
constexpr const char* kInvalid = "The account server returned an invalid response.";
constexpr const char* kUnreachable = "Couldn't reach the Velmora Games account server.";

// The view given when the backend answers 404 for the consent path. With nothing required, it
// counts as up to date although nothing was accepted.
const json kNoConsentService = {
    {"supported", false}, {"required", nullptr}, {"accepted", nullptr}, {"upToDate", true}};
// holdDays keeps its default of 30 here, the same value an empty body reads as in DeletionBodies.
const json kNoDeletionService = {{"supported", false}, {"holdDays", 30}, {"request", nullptr}};

// The defaults are the versions the fake backend currently requires, so accept_args() is accepted
// as it stands and a test changes just the value it is about.
json accept_args(std::string terms = "2026-01", std::string privacy = "2026-01", bool age = true) {
  return {{"termsVersion", terms}, {"privacyVersion", privacy}, {"ageConfirmed", age}};
}

class Legal : public AccountsFixture {
 protected:
  // Seeds a saved session without an access token in use: the first request to the backend costs
  // one refresh, and a command refused earlier costs none.
  void sign_in() { seed_signed_in(kLegalEmail, "Ada"); }
};

TEST_F(Legal, ReadingAndAcceptingTheConsentAsksTheBackendEachTime) {
  sign_in();
  auto before = call("native_consent_status", {{"serverId", "official"}});
  ASSERT_TRUE(before) << before.error();
  EXPECT_EQ(
      *before,
      json({{"supported", true},
            {"required",
             {{"termsVersion", "2026-01"}, {"privacyVersion", "2026-01"}, {"minimumAge", 16}}},
            {"accepted", nullptr},
            {"upToDate", false}}));

  auto accepted = call("native_accept_consent", accept_args());
  ASSERT_TRUE(accepted) << accepted.error();
  EXPECT_EQ((*accepted)["upToDate"], true);
  EXPECT_EQ((*accepted)["accepted"]["termsVersion"], "2026-01");
  EXPECT_EQ((*accepted)["accepted"]["ageConfirmed"], true);
  EXPECT_FALSE((*accepted)["accepted"]["acceptedAt"].get<std::string>().empty());
  // Called without a serverId, which is optional. Comparing the whole reply shows that the backend
  // kept the record just as the acceptance returned it, acceptedAt included.
  EXPECT_EQ(call("native_consent_status"), *accepted);

  const auto sent = requests_to(kConsentPath);
  // The status, the acceptance and the second status: three commands, three requests, so no reply
  // was served from memory.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].method, "POST");
  // Compared as text, so the order of the members counts as well as their values.
  EXPECT_EQ(sent[1].body,
            R"({"termsVersion":"2026-01","privacyVersion":"2026-01","ageConfirmed":true})");
  for (const auto& request : sent) {
    EXPECT_TRUE(request.has_header("Authorization"));
    EXPECT_FALSE(request.has_header("Accept-Language"));
  }
  EXPECT_EQ(fake_accounts.refresh_calls(), 1) << "one refresh, then the cached token";
}

// Refusals that come before anything is sent to the backend.
struct Refusal {
  const char* name;
  const char* command;
  json args;
  const char* sentence;
};

class LegalRefusals : public Legal, public ::testing::WithParamInterface<Refusal> {};

// Signing in first rules out a missing session as the cause. Zero refreshes shows that the refusal
// comes before a token is even fetched.
TEST_P(LegalRefusals, SendNothing) {
  sign_in();
  EXPECT_EQ(sentence(call(GetParam().command, GetParam().args)), GetParam().sentence);
  EXPECT_TRUE(requests_to(kConsentPath).empty());
  EXPECT_TRUE(requests_to(kDeletionPath).empty());
  EXPECT_EQ(fake_accounts.refresh_calls(), 0);
}

constexpr const char* kChanged = "The selected server changed. Please try again.";
constexpr const char* kDocumentsInvalid =
    "The launcher's legal documents are not valid. Update the launcher.";

// The cases fix the order of the checks: server, then versions, then age. "v/1" with an
// unconfirmed age gives the documents sentence, while valid versions with an unconfirmed age give
// the age sentence. An accented letter is enough to make a version invalid.
INSTANTIATE_TEST_SUITE_P(
    Commands, LegalRefusals,
    ::testing::Values(
        Refusal{"status_other_server", "native_consent_status", {{"serverId", "lan-1"}}, kChanged},
        Refusal{"accept_other_server_before_its_arguments", "native_accept_consent",
                [] {
                  // Each argument is bad as well: a space in the terms version, an empty privacy
                  // version and no confirmed age. The server sentence must still win.
                  json args = accept_args("bad version", "", false);
                  args["serverId"] = "lan-1";
                  return args;
                }(),
                kChanged},
        Refusal{"age_not_confirmed", "native_accept_consent",
                accept_args("2026-01", "2026-01", false),
                "Confirm that you are old enough to create an account."},
        Refusal{"versions_before_age", "native_accept_consent",
                accept_args("2026-01", "v/1", false), kDocumentsInvalid},
        Refusal{"accented_version", "native_accept_consent", accept_args("v1é", "v1"),
                kDocumentsInvalid},
        Refusal{"deletion_status_other_server",
                "native_deletion_status",
                {{"serverId", "official-2"}},
                kChanged},
        Refusal{"request_other_server",
                "native_request_deletion",
                {{"serverId", "lan-1"}, {"confirmUsername", "Ada"}},
                kChanged},
        Refusal{
            "cancel_other_server", "native_cancel_deletion", {{"serverId", "lan-1"}}, kChanged}),
    [](const auto& info) { return std::string(info.param.name); });

// There is no sign_in() here, so the missing session has to be noticed before a request is made.
TEST_F(Legal, WithoutASavedSessionTheCommandsAskForASignIn) {
  for (const char* command :
       {"native_consent_status", "native_deletion_status", "native_cancel_deletion"}) {
    EXPECT_EQ(sentence(call(command)), "Your session expired. Sign in again.") << command;
  }
  EXPECT_TRUE(requests_to(kConsentPath).empty());
  EXPECT_TRUE(requests_to(kDeletionPath).empty());
}

// How each request reads a degraded or refused answer.
struct AnswerCase {
  const char* name;
  const char* method;
  Fault fault;
  // json: the answer (consent, deletion); string: the sentence; long: the fallback sentence with
  // that server status.
  std::variant<json, std::string, long> expected;
  // 2: the answer is a 401 or 403, so the request is repeated once (and fails again).
  std::size_t requests = 1;
};

std::string consent_fallback(long status) {
  return "Couldn't read your Terms of Use status. (server status " + std::to_string(status) + ")";
}
std::string deletion_fallback(long status) {
  return "Couldn't read your account deletion status. (server status " + std::to_string(status) +
         ")";
}
constexpr const char* kUpdateLauncher =
    "Update the launcher to read and accept the current Terms of Use and Privacy Policy, then try "
    "again.";
constexpr const char* kDeactivated = "Your account is deactivated and scheduled for deletion.";

// Taking string_view makes == compare text, where two const char* would compare addresses. A
// consent method other than GET means the acceptance, and a deletion method other than GET and
// POST means the withdrawal.
const char* command_for(std::string_view path, std::string_view method) {
  if (path == kConsentPath) {
    return method == "GET" ? "native_consent_status" : "native_accept_consent";
  }
  if (method == "GET") return "native_deletion_status";
  return method == "POST" ? "native_request_deletion" : "native_cancel_deletion";
}

// The tuple follows the order of Combine below: the path first, then the case. The test body and
// the name generator both depend on that order.
class Answers : public Legal,
                public ::testing::WithParamInterface<std::tuple<const char*, AnswerCase>> {};

TEST_P(Answers, BecomeTheViewOrOneSentence) {
  sign_in();
  const auto& [path, c] = GetParam();
  const char* command = command_for(path, c.method);
  json args = json::object();
  // These two commands need arguments that pass their checks; otherwise they could be refused
  // before the injected fault is reached.
  if (std::string_view(command) == "native_accept_consent") args = accept_args();
  if (std::string_view(command) == "native_request_deletion") args = {{"confirmUsername", "Ada"}};
  // A fault for one request would let the repeat after a 401 or 403 succeed, so cases that expect
  // two requests make each attempt fail.
  if (c.requests == 1) {
    fake_accounts.fail_next(c.method, path, c.fault);
  } else {
    fake_accounts.fail_always(c.method, path, c.fault);
  }
  const auto outcome = call(command, args);
  // The type held by the variant selects the check. For a json, index 0 is the consent view and
  // index 1 the deletion view, as laid out in kNotServed.
  if (const auto* view = std::get_if<json>(&c.expected)) {
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, path == std::string_view(kConsentPath) ? (*view)[0] : (*view)[1]);
  } else if (const auto* status = std::get_if<long>(&c.expected)) {
    EXPECT_EQ(sentence(outcome), path == std::string_view(kConsentPath)
                                     ? consent_fallback(*status)
                                     : deletion_fallback(*status));
  } else {
    EXPECT_EQ(sentence(outcome), std::get<std::string>(c.expected));
  }
  // Also proves the absence of retries: a 500, a broken body or a time-out must leave exactly one
  // request.
  EXPECT_EQ(requests_to(path).size(), c.requests);
}

const json kNotServed = json::array({kNoConsentService, kNoDeletionService});

// Two paths times eight cases give 16 tests. A 404 means "not supported" whether its body is JSON
// or HTML, whereas an HTML 500 gives the fallback with its status. The sentences are wrapped in
// std::string because a bare const char* would convert to json too. The slow answer of 4500 ms has
// to stay longer than the client is willing to wait.
INSTANTIATE_TEST_SUITE_P(
    ConsentAndDeletion, Answers,
    ::testing::Combine(
        ::testing::Values(kConsentPath, kDeletionPath),
        ::testing::Values(
            AnswerCase{"not_served_get", "GET", Fault::error(404, "NOT_FOUND"), kNotServed},
            AnswerCase{"not_served_post_html", "POST", Fault::html(404), kNotServed},
            AnswerCase{"html_page", "GET", Fault::html(), std::string(kInvalid)},
            AnswerCase{"truncated", "POST", Fault::truncated(), std::string(kInvalid)},
            AnswerCase{"too_slow", "GET", Fault::slow(std::chrono::milliseconds(4500)),
                       std::string(kUnreachable)},
            AnswerCase{"unknown_code", "GET", Fault::error(500, "X"), 500L},
            AnswerCase{"html_error_page", "POST", Fault::html(500), 500L},
            AnswerCase{"deactivated_without_the_notice", "GET", Fault::error("ACCOUNT_DEACTIVATED"),
                       std::string(kDeactivated), 2})),
    [](const auto& info) {
      // Test names must be unique within the suite, and the same case name occurs once for each
      // path; the prefix tells them apart, as in "consent_html_page" and "deletion_html_page".
      return std::string(std::get<0>(info.param) == std::string_view(kConsentPath) ? "consent_"
                                                                                   : "deletion_") +
             std::get<1>(info.param).name;
    });

TEST_F(Legal, OnlyTheExactValidationCodeAsksForALauncherUpdate) {
  sign_in();
  fake_accounts.fail_next("POST", kConsentPath, Fault::error(400, "AUTH_VALIDATION_FAILED"));
  EXPECT_EQ(sentence(call("native_accept_consent", accept_args())), kUpdateLauncher);
  // The same code in lower case is not recognised, so the reader gets the fallback with status
  // 400.
  fake_accounts.fail_next("GET", kConsentPath, Fault::error(400, "auth_validation_failed"));
  EXPECT_EQ(sentence(call("native_consent_status")), consent_fallback(400));
  // The backend's own refusal of versions it no longer takes.
  EXPECT_EQ(sentence(call("native_accept_consent", accept_args("2025-01", "2025-01"))),
            kUpdateLauncher);
  // The exact code has its special meaning for the consent alone; on the deletion path it is an
  // ordinary 400.
  fake_accounts.fail_next("GET", kDeletionPath, Fault::error(400, "AUTH_VALIDATION_FAILED"));
  EXPECT_EQ(sentence(call("native_deletion_status")), deletion_fallback(400));
}

TEST_F(Legal, ASecondRefusalAfterTheForcedRefreshIsTheAnswer) {
  sign_in();
  fake_accounts.fail_always("GET", kConsentPath, Fault::error(401, "AUTH_UNAUTHORIZED"));
  // The expected sentence comes from the shared error function, so this checks which status, code
  // and fallback are used and not the wording itself.
  EXPECT_EQ(sentence(call("native_consent_status")),
            backend::backend_error_message(401, "AUTH_UNAUTHORIZED", kConsentFallback));
  // The first attempt is refused, a refresh is forced, and the repeat is refused too. There must
  // be no third attempt.
  EXPECT_EQ(requests_to(kConsentPath).size(), 2u);
  EXPECT_EQ(fake_accounts.refresh_calls(), 2) << "the token, then the forced refresh";

  fake_accounts.clear_faults();
  // The launcher still holds its cached token while the backend no longer takes it, so the first
  // GET is refused and the repeat with a fresh token succeeds.
  fake_accounts.expire_access_tokens();
  auto status = call("native_deletion_status");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(requests_to(kDeletionPath).size(), 2u) << "refused once, repeated with a new token";
}

TEST_F(Legal, ADeletionIsRequestedAndWithdrawnAtTheBackendOnly) {
  sign_in();
  auto none = call("native_deletion_status");
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, json({{"supported", true}, {"holdDays", 30}, {"request", nullptr}}));
  // Snapshots of the saved state and the refresh count; comparing them after the request shows
  // that asking for a deletion changes nothing in the local session.
  const auto saved_before = saved();
  const int refreshes = fake_accounts.refresh_calls();

  // The name is sent as typed; the backend judges it.
  EXPECT_EQ(sentence(call("native_request_deletion", {{"confirmUsername", " Ada "}})),
            "Type your username exactly as it is shown to confirm.");
  // The spaces around the name must reach the backend. Trimming them in the launcher would turn
  // this refusal into a confirmed deletion.
  EXPECT_EQ(json::parse(requests_to(kDeletionPath).back().body),
            json({{"confirmUsername", " Ada "}}));

  auto pending = call("native_request_deletion", {{"confirmUsername", "Ada"}});
  ASSERT_TRUE(pending) << pending.error();
  // Compared with the fake backend's own record, so the date shown is the one the backend set and
  // not one worked out locally.
  EXPECT_EQ((*pending)["request"]["scheduledFor"],
            fake_accounts.account(kLegalEmail)->deletion->scheduled_for);
  EXPECT_EQ(call("native_deletion_status"), *pending);
  EXPECT_EQ(saved(), saved_before);
  EXPECT_EQ(fake_accounts.refresh_calls(), refreshes);
  EXPECT_TRUE(jobs.taken().empty()) << "the session goes on";

  auto restored = call("native_cancel_deletion");
  ASSERT_TRUE(restored) << restored.error();
  // A withdrawal gives back the very view seen before the request, with `request` null again.
  EXPECT_EQ(*restored, *none);
  EXPECT_EQ(requests_to(kDeletionPath).back().method, "DELETE");
  EXPECT_TRUE(requests_to(kDeletionPath).back().body.empty());

  // Asserted because the next line dereferences the account's deletion, which exists only once
  // this request has gone through.
  ASSERT_TRUE(call("native_request_deletion", {{"confirmUsername", "Ada"}}));
  fake_accounts.update_account(kLegalEmail, [](auto& a) { a.deletion->hold_expired = true; });
  EXPECT_EQ(sentence(call("native_cancel_deletion")), "This account can no longer be restored.");
}

// The backend's bodies, read strictly.
TEST(LegalBodies, ConsentBodies) {
  // Builds a body around a fragment. `accepted` has to bring its own trailing comma, and an empty
  // one leaves the member out; `required` is the bare minimumAge, inserted without quotes so that
  // negative numbers and null can be tried.
  const auto read = [](std::string accepted, std::string required = "16") {
    return read_consent_body(
        R"({"required":{"termsVersion":"t","privacyVersion":"p","minimumAge":)" + required + "}," +
        accepted + R"("upToDate":true})");
  };
  const auto bare = read(R"("accepted":{"termsVersion":"t","privacyVersion":"p"},)");
  ASSERT_TRUE(bare);
  // A missing ageConfirmed reads as false and a missing acceptedAt as an empty string; the two
  // versions have no such default.
  EXPECT_EQ(bare->accepted, (ConsentRecord{"t", "p", false, ""}));
  const auto nulls = read(
      R"("accepted":{"termsVersion":"t","privacyVersion":"p","ageConfirmed":null,"acceptedAt":null},)");
  ASSERT_TRUE(nulls) << "null reads as the default";
  EXPECT_EQ(nulls->accepted, (ConsentRecord{"t", "p", false, ""}));
  // A number is not taken for a boolean, and one wrong member refuses the whole body.
  EXPECT_FALSE(read(R"("accepted":{"termsVersion":"t","privacyVersion":"p","ageConfirmed":1},)"));
  EXPECT_EQ(bare->required, (LegalRequirements{"t", "p", 16}));
  // The body has no such member: a readable answer is itself what makes `supported` true.
  EXPECT_TRUE(bare->supported);
  ASSERT_TRUE(read(""));
  EXPECT_EQ(read("")->accepted, std::nullopt);
  EXPECT_EQ(read(R"("accepted":null,)")->accepted, std::nullopt);
  // 4294967295 is the largest value of 32 unsigned bits. One more must be refused below and not
  // wrap round to 0, which would be no minimum age at all.
  EXPECT_TRUE(read("", "4294967295"));
  for (const char* age : {"-1", "4294967296", "16.5", "null"}) {
    EXPECT_FALSE(read("", age)) << age;
  }
  EXPECT_FALSE(read(R"("accepted":{"termsVersion":"t"},)"));
  // `accepted` may be null, `required` may not.
  EXPECT_FALSE(read_consent_body(R"({"required":null,"upToDate":true})"));
  EXPECT_FALSE(read_consent_body(""));
  EXPECT_FALSE(read(R"("upToDate":false,)")) << "a repeated member";
}

TEST(LegalBodies, DeletionBodies) {
  const DeletionRequest pending{"2026-01-01T00:00:00Z", "2026-01-31T00:00:00Z"};
  struct Case {
    const char* body;
    std::optional<DeletionStatusView> view;
  };
  // A nullopt view means that the body is refused. A missing holdDays reads as 30 while an
  // explicit 0 stays 0. A request without scheduledFor refuses the whole body instead of being
  // dropped, and the empty text is refused although {} is accepted.
  for (
      const auto& [body, view] : std::vector<Case>{
          {R"({})", DeletionStatusView{true, 30, std::nullopt}},
          {R"({"holdDays":0,"request":null})", DeletionStatusView{true, 0, std::nullopt}},
          {R"({"request":{"requestedAt":"2026-01-01T00:00:00Z","scheduledFor":"2026-01-31T00:00:00Z"}})",
           DeletionStatusView{true, 30, pending}},
          {R"({"request":{"requestedAt":"2026-01-01T00:00:00Z"}})", std::nullopt},
          {R"({"holdDays":-1})", std::nullopt},
          {R"({"holdDays":1.5})", std::nullopt},
          {R"({"holdDays":4294967296})", std::nullopt},
          {"", std::nullopt},
      }) {
    EXPECT_EQ(read_deletion_body(body), view) << body;
  }
}

// The expected order is not alphabetical, and the default json type sorts its keys, so the
// encoders have to return a type that keeps insertion order.
TEST(LegalBodies, RepliesKeepTheirKeyOrder) {
  EXPECT_EQ(encode_consent_status(consent_not_supported()).dump(),
            R"({"supported":false,"required":null,"accepted":null,"upToDate":true})");
  EXPECT_EQ(encode_deletion_status({true, 7, DeletionRequest{"a", "b"}}).dump(),
            R"({"supported":true,"holdDays":7,"request":{"requestedAt":"a","scheduledFor":"b"}})");
}

}  // namespace
}  // namespace ql::auth::test
