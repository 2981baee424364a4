// E-mail sign-in, registration with consent, e-mail codes and password reset through the command
// layer against the fake backend.
#include <gmock/gmock.h>

#include "auth/email_codes.hpp"
#include "auth/email_sign_in.hpp"
#include "tests/auth/accounts_fixture.hpp"

namespace ql::auth::test {
namespace {

using nlohmann::json;
using ::ql::testing::Fault;

constexpr const char* kSignInEmail = "ada@example.com";

// Passes the launcher's own consent checks; the refusal cases below each break one part of it.
const json kConsent = {
    {"termsVersion", "2026-01"}, {"privacyVersion", "2026-01"}, {"ageConfirmed", true}};

class EmailSignIn : public AccountsFixture {
 protected:
  // A null consent leaves the key out altogether, which is how the "missing" case is built.
  json registration(json consent = kConsent) {
    json args = {{"serverId", "official"},
                 {"email", kSignInEmail},
                 {"password", "pw-1"},
                 {"displayName", "Ada"}};
    if (!consent.is_null()) args["consent"] = std::move(consent);
    return args;
  }
  // The default password is the one registration() sends, so the two fit together without
  // arguments.
  json login(const char* password = "pw-1") {
    return {{"serverId", "official"}, {"email", kSignInEmail}, {"password", password}};
  }
  // The backend's accounts from now on, with other options.
  void use_fake_accounts(::ql::testing::FakeAccounts::Options options) {
    // The new object starts with its own accounts and codes, so call this before anything is
    // registered. Its routes must be added after the swap, or requests would not follow its
    // options.
    fake_accounts = ::ql::testing::FakeAccounts(std::move(options));
    fake.add_routes(fake_accounts.routes());
  }
  // Goes through current_accounts, so after restart() it reads the new launcher process and not
  // the stopped one.
  std::uint64_t generation() {
    return current_accounts->sessions().read_session_generation("official");
  }
};

// The first road of a new player: register with consent, confirm the e-mailed code, sign in,
// end the launcher, start it again and be signed in from the saved session.
TEST_F(EmailSignIn, RegisterConfirmSignInAndRestoreAfterARestart) {
  auto registered = call("native_register", registration());
  ASSERT_TRUE(registered) << registered.error();
  EXPECT_EQ((*registered)["verificationRequired"], true);
  EXPECT_EQ((*registered)["account"]["displayName"], "Ada");
  // Registration alone moves the generation from 0 to 1, although no session is saved until the
  // address is confirmed.
  EXPECT_EQ(generation(), 1u);
  EXPECT_EQ(saved(), std::nullopt);

  const auto code = fake_accounts.last_code(kSignInEmail, "verify");
  ASSERT_TRUE(code);
  auto confirmed = call(
      "native_verify_email",
      {{"serverId", "official"}, {"email", kSignInEmail}, {"password", "pw-1"}, {"code", *code}});
  ASSERT_TRUE(confirmed) << confirmed.error();
  EXPECT_EQ((*confirmed)["approvalRequired"], false);
  EXPECT_EQ((*confirmed)["account"]["email"], kSignInEmail);

  auto signed_in = call("native_login", login());
  ASSERT_TRUE(signed_in) << signed_in.error();
  EXPECT_EQ((*signed_in)["displayName"], "Ada");
  // The answer to the caller holds the account only; the access token stays inside the launcher.
  EXPECT_FALSE(signed_in->contains("accessToken"));
  // It was 1 after the registration; the confirmation and this sign-in have added two.
  EXPECT_EQ(generation(), 3u);
  const auto signed_in_token = saved();
  ASSERT_TRUE(signed_in_token);
  // Signing in brings its own tokens, so no refresh has been needed so far. The count of 1 further
  // down therefore belongs to the restore alone.
  EXPECT_EQ(fake_accounts.refresh_calls(), 0);

  restart();
  // The generation lives in memory and starts again at 0, while the saved session outlives the
  // process.
  EXPECT_EQ(generation(), 0u);
  auto restored = call("native_restore_session", {{"serverId", "official"}});
  ASSERT_TRUE(restored) << restored.error();
  // Restoring gives the same account JSON as signing in, so a caller can treat both answers alike.
  EXPECT_EQ(*restored, *signed_in);
  EXPECT_EQ(fake_accounts.refresh_calls(), 1);
  const auto rotated = saved();
  ASSERT_TRUE(rotated);
  // A refresh token works once: the restore trades the saved one for a new one, which must be
  // saved in its place. If the old one stayed in the store, the next start would present a token
  // the backend no longer accepts.
  EXPECT_NE(rotated, signed_in_token);
  EXPECT_TRUE(fake_accounts.refresh_token_active(*rotated));
  EXPECT_FALSE(fake_accounts.refresh_token_active(*signed_in_token));
}

TEST_F(EmailSignIn, RequestsCarryWhatThePlayerTypedAndTheirOwnHeaders) {
  // Set before the first call, since the requests below take their Accept-Language from this
  // locale, with English as second choice.
  core::apply_ui_locale(state.ui_locale, "pt-BR");
  json args = registration();
  // A name that wasn't given must be absent from the body, not sent as null or as empty text; the
  // comparison below would show either.
  args.erase("displayName");
  ASSERT_TRUE(call("native_register", args));
  // Without a serverId the commands use the official server, which is the fake backend here.
  ASSERT_TRUE(call("native_resend_email_code", {{"email", kSignInEmail}}));
  const auto code = fake_accounts.last_code(kSignInEmail, "verify");
  // If no code was mailed, value_or sends an empty one, and the test fails on the answer instead
  // of reading an empty optional.
  ASSERT_TRUE(call("native_verify_email",
                   {{"email", kSignInEmail}, {"password", "pw-1"}, {"code", code.value_or("")}}));

  const auto reg = requests_to("/launcher/v1/auth/register");
  ASSERT_EQ(reg.size(), 1u);
  // Parsed before comparing, so the order of keys doesn't matter. The device id and name are added
  // by the launcher, and serverId is not passed on.
  EXPECT_EQ(json::parse(reg[0].body), json({{"email", kSignInEmail},
                                            {"password", "pw-1"},
                                            {"deviceId", "native-windows-launcher"},
                                            {"deviceName", "Windows PC"},
                                            {"consent", kConsent}}));
  EXPECT_EQ(reg[0].header("Accept-Language"), "pt-BR, en;q=0.5");
  const auto resend = requests_to("/launcher/v1/auth/email/resend");
  ASSERT_EQ(resend.size(), 1u);
  EXPECT_EQ(resend[0].header("Accept-Language"), "pt-BR, en;q=0.5");
  const auto verify = requests_to("/launcher/v1/auth/email/verify");
  ASSERT_EQ(verify.size(), 1u);
  // Unlike the two requests before it, the confirmation carries no language.
  EXPECT_EQ(verify[0].header("Accept-Language"), "");
}

// Refusals of a registration before anything is sent.
struct RegisterRefusal {
  const char* name;
  json consent;  // null: left out
  const char* sentence;
};

class RegisterRefusals : public EmailSignIn,
                         public ::testing::WithParamInterface<RegisterRefusal> {};

// The generation stays 0, whereas a registration that is sent and accepted raises it to 1. A
// refusal must come before any of that.
TEST_P(RegisterRefusals, SendNothing) {
  EXPECT_EQ(sentence(call("native_register", registration(GetParam().consent))),
            GetParam().sentence);
  EXPECT_TRUE(requests_to("/launcher/v1/auth/register").empty());
  EXPECT_EQ(generation(), 0u);
}

// The cases fix the order of the checks: consent present, then both versions well formed, then the
// age. "2026_01" fails on its underscore even though the age is unconfirmed too, while "v1.2" is
// well formed and lets the age check speak. The lambda supplies test names, which GoogleTest
// limits to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Consent, RegisterRefusals,
    ::testing::Values(
        RegisterRefusal{"missing", nullptr,
                        "Accept the Terms of Use and the Privacy Policy to create an account."},
        RegisterRefusal{
            "age_not_confirmed",
            {{"termsVersion", "2026-01"}, {"privacyVersion", "v1.2"}, {"ageConfirmed", false}},
            "Confirm that you are old enough to create an account."},
        RegisterRefusal{
            "bad_version_wins_over_age",
            {{"termsVersion", "2026_01"}, {"privacyVersion", "v1"}, {"ageConfirmed", false}},
            "The launcher's legal documents are not valid. Update the launcher."},
        RegisterRefusal{"empty_version",
                        {{"termsVersion", ""}, {"privacyVersion", "v1"}, {"ageConfirmed", true}},
                        "The launcher's legal documents are not valid. Update the launcher."},
        RegisterRefusal{"version_of_33",
                        {{"termsVersion", std::string(33, 'a')},
                         {"privacyVersion", "v1"},
                         {"ageConfirmed", true}},
                        "The launcher's legal documents are not valid. Update the launcher."}),
    [](const auto& info) { return std::string(info.param.name); });

// The longest version allowed, one below the 33 refused above; "v1.2-rc" shows that letters, dots
// and hyphens pass. The backend's own consent check is off, so only the launcher's rule is tested.
TEST_F(EmailSignIn, AVersionOf32CharactersPasses) {
  use_fake_accounts({.require_consent = false});
  EXPECT_TRUE(call("native_register", registration({{"termsVersion", std::string(32, 'a')},
                                                    {"privacyVersion", "v1.2-rc"},
                                                    {"ageConfirmed", true}})));
}

// Sign-in answers that are refused or unreadable change nothing locally.
struct LoginCase {
  const char* name;
  // None: the fake backend answers by itself and judges the password.
  std::optional<Fault> fault;
  const char* password;
  const char* sentence;
};

class LoginFailures : public EmailSignIn, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(LoginFailures, LeaveTheSavedSessionAndGenerationAsTheyWere) {
  fake_accounts.add_account({.email = kSignInEmail, .password = "pw-1", .display_name = "Ada"});
  // Any text will do as a session here, because a failed sign-in must neither use nor replace it.
  ASSERT_TRUE(accounts.store().write(official(), "earlier-session"));
  // Must be queued before the call, as it applies to the next request on that route.
  if (GetParam().fault)
    fake_accounts.fail_next("POST", "/launcher/v1/auth/login", *GetParam().fault);
  EXPECT_EQ(sentence(call("native_login", login(GetParam().password))), GetParam().sentence);
  EXPECT_EQ(saved(), "earlier-session");
  EXPECT_EQ(generation(), 0u);
  // A failed sign-in must not end a running game either.
  EXPECT_TRUE(jobs.taken().empty());
}

// A code the launcher knows gets its own sentence; an unknown one such as TEAPOT gets the general
// sentence with the status, 418. HTML and a cut-off body both count as invalid answers. The slow
// reply takes 4000 ms against the fixture's time limits of 3000 ms, so it reads as an unreachable
// server.
INSTANTIATE_TEST_SUITE_P(
    Answers, LoginFailures,
    ::testing::Values(LoginCase{"wrong_password", std::nullopt, "nope",
                                "The email or password is incorrect."},
                      LoginCase{"unverified", Fault::error("AUTH_EMAIL_UNVERIFIED"), "pw-1",
                                "AUTH_EMAIL_UNVERIFIED: Check your email for the 6-digit code."},
                      LoginCase{"unknown_code", Fault::error(418, "TEAPOT"), "pw-1",
                                "Sign-in failed. (server status 418)"},
                      LoginCase{"html", Fault::html(), "pw-1",
                                "The account server returned an invalid response."},
                      LoginCase{"truncated", Fault::truncated(), "pw-1",
                                "The account server returned an invalid response."},
                      LoginCase{"slow", Fault::slow(std::chrono::milliseconds(4000)), "pw-1",
                                "Can't reach the Velmora Games server right now."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EmailSignIn, OfTwoOverlappingSignInsOnlyTheFirstToCommitStores) {
  fake_accounts.add_account({.email = kSignInEmail, .password = "pw-1", .display_name = "Ada"});
  // Both sign-ins go straight to the fake backend, so they give two token pairs without touching
  // the launcher's generation.
  auto first = fake_accounts.sign_in(kSignInEmail);
  auto second = fake_accounts.sign_in(kSignInEmail);
  auto& sessions = accounts.sessions();
  // Read once and used for both commits, as two sign-ins started at the same time would do. The
  // first commit moves the generation on, so the second arrives with an outdated number and is
  // refused before it can overwrite the saved session.
  const auto generation = sessions.read_session_generation("official");
  const auto account = read_native_account(
      R"({"userId":"u","displayName":"Ada","email":"e","discordLinked":false,"status":"active",)"
      R"("approvalStatus":"approved","needsUsername":false})");
  ASSERT_TRUE(account);
  ASSERT_TRUE(sessions.commit_session(official(), generation,
                                      {first.access_token, first.refresh_token, *account}));
  EXPECT_EQ(sessions.commit_session(official(), generation,
                                    {second.access_token, second.refresh_token, *account}),
            std::unexpected(std::string("Your account session changed. Please try again.")));
  EXPECT_EQ(saved(), first.refresh_token);
  // The token cached under the committed session is served; one of an older generation is not.
  EXPECT_EQ(sessions.get_access_token(official()), first.access_token);
}

TEST_F(EmailSignIn, ConfirmationOfAnAccountAwaitingApprovalSignsNobodyIn) {
  use_fake_accounts({.approval_required = true});
  ASSERT_TRUE(call("native_register", registration()));
  // Saved after the registration, so that its disappearance can only come from the confirmation.
  ASSERT_TRUE(accounts.store().write(official(), "someone-else"));
  const auto code = fake_accounts.last_code(kSignInEmail, "verify");
  auto confirmed =
      call("native_verify_email",
           {{"email", kSignInEmail}, {"password", "pw-1"}, {"code", code.value_or("")}});
  ASSERT_TRUE(confirmed) << confirmed.error();
  EXPECT_EQ((*confirmed)["approvalRequired"], true);
  // The confirmation drops the session that was saved before, even though it brings no new one:
  // nobody is signed in afterwards.
  EXPECT_EQ(saved(), std::nullopt);
}

// The flags of a registration and of a confirmation read null as their default, false.
TEST_F(EmailSignIn, NullFlagsReadAsTheirDefault) {
  const std::string account =
      R"({"userId":"u1","displayName":"Ada","email":"ada@example.com","discordLinked":false,)"
      R"("status":"active","approvalStatus":"approved","needsUsername":false})";
  const auto pending =
      read_pending_registration(R"({"verificationRequired":null,"account":)" + account + "}");
  ASSERT_TRUE(pending);
  EXPECT_FALSE(pending->verification_required);
  // Only null is forgiven. A flag of the wrong type makes the whole registration unreadable, so
  // this checks the result itself and not the flag in it.
  EXPECT_FALSE(
      read_pending_registration(R"({"verificationRequired":"yes","account":)" + account + "}"));

  // A prepared reply stands in for the fake accounts, because the test needs an explicit null in
  // the answer. It doesn't look at the code, so "123456" needs no registration behind it.
  fake.push("POST", "/launcher/v1/auth/email/verify",
            ::ql::testing::Reply::json(200, R"({"approvalRequired":null,"accessToken":"a",)"
                                            R"("refreshToken":"r","account":)" +
                                                account + "}"));
  auto confirmed = call("native_verify_email",
                        {{"email", kSignInEmail}, {"password", "pw-1"}, {"code", "123456"}});
  ASSERT_TRUE(confirmed) << confirmed.error();
  EXPECT_EQ((*confirmed)["approvalRequired"], false);
}

TEST_F(EmailSignIn, PasswordResetWithTheMailedCodeSignsIn) {
  fake_accounts.add_account({.email = kSignInEmail, .password = "old", .display_name = "Ada"});
  ASSERT_EQ(call("native_forgot_password", {{"email", kSignInEmail}}), json(nullptr));
  const auto code = fake_accounts.last_code(kSignInEmail, "reset");
  ASSERT_TRUE(code);
  // Two different wrong codes must give the same sentence; the wording itself is left open. These
  // failed tries also must not use up the mailed code, which is redeemed next.
  EXPECT_EQ(sentence(call("native_reset_password",
                          {{"email", kSignInEmail}, {"code", "000000"}, {"newPassword", "new"}})),
            sentence(call("native_reset_password",
                          {{"email", kSignInEmail}, {"code", "000001"}, {"newPassword", "new"}})));
  auto reset = call("native_reset_password",
                    {{"email", kSignInEmail}, {"code", *code}, {"newPassword", "new"}});
  ASSERT_TRUE(reset) << reset.error();
  EXPECT_EQ((*reset)["approvalRequired"], false);
  EXPECT_TRUE(saved());
  // Signing in with the new password shows that the backend changed it, beyond the session the
  // reset itself saved.
  EXPECT_TRUE(call("native_login", login("new")));
}

TEST_F(EmailSignIn, CodeRequestsReadNoBodyAndReportErrorsWithTheirFallback) {
  // The same HTML answer that makes a sign-in fail counts as success here, since only the status
  // matters.
  fake_accounts.fail_next("POST", "/launcher/v1/auth/email/resend", Fault::html());
  EXPECT_EQ(call("native_resend_email_code", {{"email", kSignInEmail}}), json(nullptr));
  // "X" is no code the launcher knows, so each command falls back to its own sentence and adds the
  // status.
  fake_accounts.fail_next("POST", "/launcher/v1/auth/email/resend", Fault::error(500, "X"));
  EXPECT_EQ(sentence(call("native_resend_email_code", {{"email", kSignInEmail}})),
            "Couldn't send a new code. (server status 500)");
  fake_accounts.fail_next("POST", "/launcher/v1/auth/password/forgot", Fault::error(500, "X"));
  EXPECT_EQ(sentence(call("native_forgot_password", {{"email", kSignInEmail}})),
            "Couldn't send a code. (server status 500)");
  // "lan-1" is not the selected server, so the confirmation is refused with that reason, whatever
  // the password and code are.
  EXPECT_EQ(
      sentence(
          call("native_verify_email",
               {{"serverId", "lan-1"}, {"email", kSignInEmail}, {"password", "p"}, {"code", "1"}})),
      "The selected server changed. Please try again.");
}

}  // namespace
}  // namespace ql::auth::test
