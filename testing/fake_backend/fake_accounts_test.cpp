// The fake backend's account routes, through a plain libcurl client that trusts the run's CA.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <openssl/evp.h>
#include <nlohmann/json.hpp>

#include "testing/fake_backend/fake_accounts.hpp"
#include "testing/fake_backend/fake_backend.hpp"

namespace {

using ql::testing::FakeAccount;
using ql::testing::FakeAccounts;
using ql::testing::FakeBackend;
using ql::testing::Fault;
using Json = nlohmann::json;

// What one request left behind. A transfer that breaks off still keeps the status and the bytes
// that came before the break, so these can be set while complete is false.
struct Answer {
  long status = 0;
  std::string body;
  std::string content_type;
  bool complete = false;  // the whole announced body arrived

  Json json() const { return Json::parse(body); }
  // Parses without exceptions, so an HTML page or an empty body gives "" here where json() would
  // throw. Success bodies give "" too, as they have no "error" member.
  std::string code() const {
    Json j = Json::parse(body, nullptr, false);
    return j.is_object() && j.contains("error") ? j["error"].value("code", "") : "";
  }
};

// Each test gets its own server and account store, so faults, call counts and logged requests
// start from nothing. Ada is the account already present, and her display name is the one that
// counts as taken.
class Accounts : public ::testing::Test {
 protected:
  FakeBackend fake;
  FakeAccounts accounts;

  // The account routes join after the backend's constructor has added its own, so where both name
  // the same method and path the account store answers.
  void SetUp() override {
    fake.add_routes(accounts.routes());
    accounts.add_account({.email = "ada@example.com", .password = "pw1", .display_name = "Ada"});
  }

  // Sends one blocking request on a new curl handle, so no connection is shared between calls. The
  // path is relative to /launcher/v1, and an empty token sends no Authorization header at all.
  Answer call(const std::string& method, const std::string& path, const std::string& body = "",
              const std::string& token = "") {
    CURL* curl = curl_easy_init();
    Answer answer;
    const std::string url = fake.url() + "/launcher/v1" + path;
    const std::string& ca = FakeBackend::ca_pem();
    // The blob's pointer type is not const, hence the cast; with CURL_BLOB_COPY libcurl takes its
    // own copy of the certificate.
    curl_blob blob{const_cast<char*>(ca.data()), ca.size(), CURL_BLOB_COPY};
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    const std::string auth = "Authorization: Bearer " + token;
    if (!token.empty()) headers = curl_slist_append(headers, auth.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // libcurl keeps this pointer instead of copying the text, so body has to live until the
    // transfer is over. GET is left out because setting the fields would attach a body to it; for
    // other methods an empty string still sends an empty body.
    if (method != "GET") curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
    // The plus sign turns the lambda into a plain function pointer, which a variadic call needs.
    // Returning anything but n would make libcurl abort the transfer.
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t, size_t n, void* out) {
          static_cast<std::string*>(out)->append(data, n);
          return n;
        });
    // A body shorter than its announced length makes the transfer fail even though a status line
    // came, which is how the truncation test tells the two apart.
    answer.complete = curl_easy_perform(curl) == CURLE_OK;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    char* type = nullptr;
    // The string belongs to the handle, so it is copied before the cleanup below; it stays null
    // when the answer had no Content-Type.
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
    if (type != nullptr) answer.content_type = type;
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return answer;
  }

  Answer login(const std::string& email, const std::string& password) {
    return call(
        "POST", "/auth/login",
        Json{{"email", email}, {"password", password}, {"deviceId", "d"}, {"deviceName", "n"}}
            .dump());
  }
  Answer refresh(const std::string& token) {
    return call("POST", "/auth/refresh", Json{{"refreshToken", token}}.dump());
  }
};

// Reads the claims of a token without checking its signature, so tests can look at the times
// inside.
Json jwt_payload(const std::string& token) {
  const auto first = token.find('.');
  // Takes the text between the two dots: in "h.p.s" first is 1 and the next dot is at 3, so the
  // length is 3 - 1 - 1 = 1, giving "p".
  std::string part = token.substr(first + 1, token.find('.', first + 1) - first - 1);
  // Tokens use the URL alphabet and drop the padding, while EVP_DecodeBlock wants the standard
  // alphabet and a length divisible by four; six characters therefore get two "=" signs.
  for (char& c : part) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (part.size() % 4 != 0) part += '=';
  std::string out(part.size(), '\0');
  // The count returned includes a zero byte for each padding sign: "e30=" gives 3, the bytes of
  // "{}" and one zero. The loop below strips those zeros before parsing.
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(part.data()),
                                static_cast<int>(part.size()));
  out.resize(static_cast<std::size_t>(n));
  while (!out.empty() && out.back() == '\0') out.pop_back();
  return Json::parse(out);
}

// Follows an account from unverified to signed in; the store stands in for the mailbox by handing
// out the last code of a given purpose.
TEST_F(Accounts, RegisterConfirmTheCodeAndSignIn) {
  const Json consent = {
      {"termsVersion", "2026-01"}, {"privacyVersion", "2026-01"}, {"ageConfirmed", true}};
  auto registered =
      call("POST", "/auth/register",
           Json{{"email", "bo@example.com"}, {"password", "pw2"}, {"consent", consent}}.dump());
  ASSERT_EQ(registered.status, 201) << registered.body;
  EXPECT_TRUE(registered.json()["verificationRequired"]);
  EXPECT_TRUE(registered.json()["account"]["needsUsername"]);
  // The password is right here, so the refusal comes from the unconfirmed address alone.
  EXPECT_EQ(login("bo@example.com", "pw2").code(), "AUTH_EMAIL_UNVERIFIED");

  auto code = accounts.last_code("bo@example.com", "verify");
  ASSERT_TRUE(code);
  // A wrong code must not use up the real one: the next request succeeds with the code fetched
  // before this attempt.
  auto wrong = call("POST", "/auth/email/verify",
                    Json{{"email", "bo@example.com"}, {"password", "pw2"}, {"code", "x"}}.dump());
  EXPECT_EQ(wrong.code(), "AUTH_CODE_INVALID");
  auto verified =
      call("POST", "/auth/email/verify",
           Json{{"email", "bo@example.com"}, {"password", "pw2"}, {"code", *code}}.dump());
  ASSERT_EQ(verified.status, 200) << verified.body;
  EXPECT_FALSE(verified.json()["approvalRequired"]);
  // Confirming the address also signs the account in, so its answer already carries a working
  // access token.
  auto me = call("GET", "/me", "", verified.json()["accessToken"]);
  EXPECT_EQ(me.json()["email"], "bo@example.com");
  EXPECT_EQ(login("bo@example.com", "pw2").status, 200);
  EXPECT_EQ(accounts.account("bo@example.com")->consent->terms_version, "2026-01");
}

TEST_F(Accounts, ForgottenPasswordIsResetWithTheMailedCode) {
  EXPECT_EQ(call("POST", "/auth/password/forgot", R"({"email":"ada@example.com"})").status, 200);
  // An unknown address gets the same status as a known one, so the status does not reveal which
  // addresses have accounts.
  EXPECT_EQ(call("POST", "/auth/password/forgot", R"({"email":"nobody@example.com"})").status, 200);
  auto code = accounts.last_code("ada@example.com", "reset");
  ASSERT_TRUE(code);
  auto reset =
      call("POST", "/auth/password/reset",
           Json{{"email", "ada@example.com"}, {"code", *code}, {"newPassword", "new"}}.dump());
  ASSERT_EQ(reset.status, 200) << reset.body;
  // A reset opens a session of its own, with no separate login needed.
  EXPECT_TRUE(reset.json().contains("refreshToken"));
  EXPECT_EQ(login("ada@example.com", "pw1").code(), "AUTH_INVALID_CREDENTIALS");
  EXPECT_EQ(login("ada@example.com", "new").status, 200);
  // A code works once.
  EXPECT_EQ(call("POST", "/auth/password/reset",
                 Json{{"email", "ada@example.com"}, {"code", *code}, {"newPassword", "x"}}.dump())
                .code(),
            "AUTH_CODE_INVALID");
}

TEST_F(Accounts, EachRefreshRotatesAndTheOldTokenStopsWorking) {
  auto signed_in = login("ada@example.com", "pw1");
  ASSERT_EQ(signed_in.status, 200);
  const std::string first = signed_in.json()["refreshToken"];
  const Json claims = jwt_payload(signed_in.json()["accessToken"]);
  // Both claims are in seconds, so an access token lasts 900 / 60 = 15 minutes.
  EXPECT_EQ(claims["exp"].get<long long>() - claims["iat"].get<long long>(), 900);

  auto refreshed = refresh(first);
  ASSERT_EQ(refreshed.status, 200) << refreshed.body;
  const std::string second = refreshed.json()["refreshToken"];
  EXPECT_NE(second, first);
  EXPECT_EQ(refresh(first).code(), "AUTH_REFRESH_INVALID");
  EXPECT_FALSE(accounts.refresh_token_active(first));
  // Checked after the spent token was presented again: that replay is refused but does not end the
  // session that holds the new token.
  EXPECT_TRUE(accounts.refresh_token_active(second));
  EXPECT_EQ(refresh(second).status, 200);
  // Refused calls count as well: the first token twice, then the second token once.
  EXPECT_EQ(accounts.refresh_calls(), 3);
}

TEST_F(Accounts, LogoutEndsTheSessionsTokens) {
  // sign_in opens a session directly in the store, without a login request.
  auto session = accounts.sign_in("ada@example.com");
  auto other = accounts.sign_in("ada@example.com");
  // The body is empty because the bearer token alone tells which session to end.
  EXPECT_EQ(call("POST", "/auth/logout", "", session.access_token).status, 204);
  EXPECT_EQ(call("GET", "/me", "", session.access_token).code(), "AUTH_UNAUTHORIZED");
  EXPECT_EQ(refresh(session.refresh_token).code(), "AUTH_REFRESH_INVALID");
  // Another session of the same account lives on.
  EXPECT_EQ(call("GET", "/me", "", other.access_token).status, 200);
  EXPECT_EQ(accounts.logout_calls(), 1);
}

TEST_F(Accounts, BearerRoutesRefuseMissingForgedAndExpiredTokens) {
  const auto session = accounts.sign_in("ada@example.com");
  // Changing the last two characters touches the signature and leaves the claims intact, so only a
  // signature check can refuse this token.
  const std::string forged = session.access_token.substr(0, session.access_token.size() - 2) + "xx";
  // Read as seconds since 1970, these times are long past, so this token is refused for its age
  // and not for its signature.
  const std::string old = accounts.access_token("ada@example.com", 1000, 2000);
  const std::pair<const char*, const char*> routes[] = {
      {"GET", "/me"},
      {"GET", "/policy"},
      {"POST", "/username"},
      {"GET", "/account/consent"},
      {"GET", "/account/deletion"},
  };
  for (const auto& [method, path] : routes) {
    // The empty string stands for a request without the header. The username in the body matters
    // for the POST route alone, since call() ignores the body on GET.
    for (const std::string& token : {std::string(), forged, old}) {
      auto answer = call(method, path, R"({"username":"Ada2"})", token);
      EXPECT_EQ(answer.status, 401) << method << path;
      EXPECT_EQ(answer.code(), "AUTH_UNAUTHORIZED") << method << path;
    }
    // Ada already holds this name, so the POST also shows that an account may choose its own name
    // again.
    EXPECT_EQ(call(method, path, R"({"username":"Ada"})", session.access_token).status, 200)
        << method << path;
  }
  // Ages the very token that has just been accepted on each route, so nothing but expiry can
  // explain the refusal.
  accounts.expire_access_tokens();
  EXPECT_EQ(call("GET", "/me", "", session.access_token).code(), "AUTH_UNAUTHORIZED");
}

// Each case alters one field of the stored account and expects the same refusal from a new login
// and from a session that began earlier.
TEST_F(Accounts, SignInRefusalsFollowTheAccountsState) {
  struct Case {
    std::function<void(FakeAccount&)> change;
    int status;
    const char* code;
  };
  const Case cases[] = {
      {[](FakeAccount& a) { a.status = "banned"; }, 403, "AUTH_ACCOUNT_BANNED"},
      {[](FakeAccount& a) { a.status = "disabled"; }, 403, "AUTH_ACCOUNT_DISABLED"},
      {[](FakeAccount& a) { a.approval_status = "pending"; }, 403, "AUTH_APPROVAL_PENDING"},
      {[](FakeAccount& a) { a.approval_status = "rejected"; }, 403, "AUTH_APPROVAL_REJECTED"},
  };
  for (const Case& c : cases) {
    // The session has to start while the account is still in good standing, or there would be no
    // refresh token to try after the change.
    const auto session = accounts.sign_in("ada@example.com");
    accounts.update_account("ada@example.com", c.change);
    for (const Answer& answer : {login("ada@example.com", "pw1"), refresh(session.refresh_token)}) {
      EXPECT_EQ(answer.status, c.status) << c.code;
      EXPECT_EQ(answer.code(), c.code);
    }
    // Puts both fields back, because a ban left over from one case would spoil the sign-in and the
    // expected code of the next.
    accounts.update_account("ada@example.com", [](FakeAccount& a) {
      a.status = "active";
      a.approval_status = "approved";
    });
  }
}

TEST_F(Accounts, UsernameConsentAndDeletion) {
  // No display name is given, so this account still has to choose one.
  accounts.add_account({.email = "new@example.com", .password = "pw"});
  const auto session = accounts.sign_in("new@example.com");
  // The availability check is called without a token. Comparing whole objects also pins that
  // "reason" is absent when the name is free.
  EXPECT_EQ(call("GET", "/username?name=Ada").json(),
            Json::parse(R"({"available":false,"reason":"That username is already taken."})"));
  EXPECT_EQ(call("GET", "/username?name=Cy").json(), Json::parse(R"({"available":true})"));
  EXPECT_EQ(call("POST", "/username", R"({"username":"Ada"})", session.access_token).code(),
            "AUTH_DISPLAY_NAME_TAKEN");
  auto named = call("POST", "/username", R"({"username":"Cy"})", session.access_token);
  EXPECT_EQ(named.json()["displayName"], "Cy");
  EXPECT_FALSE(named.json()["needsUsername"]);

  auto consent = call("GET", "/account/consent", "", session.access_token).json();
  EXPECT_EQ(consent["accepted"], nullptr);
  EXPECT_FALSE(consent["upToDate"]);
  // One outdated version is enough for a refusal, even with the privacy version current.
  EXPECT_EQ(call("POST", "/account/consent",
                 R"({"termsVersion":"2025-01","privacyVersion":"2026-01","ageConfirmed":true})",
                 session.access_token)
                .code(),
            "LEGAL_VERSION_OUTDATED");
  consent = call("POST", "/account/consent",
                 R"({"termsVersion":"2026-01","privacyVersion":"2026-01","ageConfirmed":true})",
                 session.access_token)
                .json();
  EXPECT_TRUE(consent["upToDate"]);
  EXPECT_EQ(consent["required"]["minimumAge"], 16);

  // The confirmation is case-sensitive: "cy" does not match "Cy".
  EXPECT_EQ(
      call("POST", "/account/deletion", R"({"confirmUsername":"cy"})", session.access_token).code(),
      "DELETION_CONFIRMATION_MISMATCH");
  auto requested =
      call("POST", "/account/deletion", R"({"confirmUsername":"Cy"})", session.access_token);
  EXPECT_EQ(requested.json()["holdDays"], 30);
  const std::string scheduled = requested.json()["request"]["scheduledFor"];
  auto refused = call("GET", "/me", "", session.access_token);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.json()["error"]["scheduledFor"], scheduled);
  // The same token that /me has just refused still works here, so an account waiting for deletion
  // can call it off.
  auto cancelled = call("DELETE", "/account/deletion", "", session.access_token);
  EXPECT_EQ(cancelled.json()["request"], nullptr);
  EXPECT_EQ(call("GET", "/me", "", session.access_token).status, 200);
}

TEST_F(Accounts, FaultSwitchesDegradeOrReplaceTheAnswer) {
  auto session = accounts.sign_in("ada@example.com");

  // Faults are keyed by the full path, while call() takes the path without /launcher/v1.
  accounts.fail_next("POST", "/launcher/v1/auth/refresh", Fault::truncated());
  auto cut = refresh(session.refresh_token);
  EXPECT_FALSE(cut.complete);
  EXPECT_EQ(cut.status, 200);
  // The refresh happened all the same: the token given was rotated away.
  EXPECT_FALSE(accounts.refresh_token_active(session.refresh_token));

  session = accounts.sign_in("ada@example.com");
  // Unlike truncation, this fault answers in place of the route, so the refresh token is not
  // rotated and the slow case below can use it.
  accounts.fail_next("POST", "/launcher/v1/auth/refresh", Fault::html());
  auto html = refresh(session.refresh_token);
  EXPECT_EQ(html.status, 200);
  EXPECT_TRUE(html.content_type.starts_with("text/html")) << html.content_type;
  EXPECT_TRUE(accounts.refresh_token_active(session.refresh_token));

  accounts.fail_next("POST", "/launcher/v1/auth/refresh",
                     Fault::slow(std::chrono::milliseconds(1)));
  EXPECT_EQ(refresh(session.refresh_token).status, 200);
  // One request each for the truncated, HTML and slow cases; replaced answers are logged too, and
  // sign_in sends none.
  EXPECT_EQ(fake.requests_to("/launcher/v1/auth/refresh").size(), 3u);

  // Every code of the error table, with the backend's status, on any route.
  for (const auto& [code, status] : FakeAccounts::error_statuses()) {
    // A fault set this way covers a single request, so it is set again for each code, and the
    // plain status call after the loop gets the normal answer.
    accounts.fail_next("GET", "/launcher/v1/status", Fault::error(code));
    auto answer = call("GET", "/status");
    EXPECT_EQ(answer.status, status) << code;
    EXPECT_EQ(answer.code(), code);
  }
  EXPECT_TRUE(call("GET", "/status").json()["online"]);

  // This form stays until cleared, which the two calls show, and it takes an explicit status with
  // a code of the test's choosing.
  accounts.fail_always("GET", "/launcher/v1/me", Fault::error(500, "SOMETHING_NEW"));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(call("GET", "/me", "", session.access_token).status, 500);
  }
  accounts.clear_faults();
  EXPECT_EQ(call("GET", "/me", "", session.access_token).status, 200);
}

}  // namespace

TEST_F(Accounts, ARestoredStoreKeepsAccountsAndTheSessionsItIssued) {
  const auto kept = accounts.sign_in("ada@example.com");
  // Ended before the state is saved, so the saved text has to carry the logout as well as the live
  // session.
  const auto ended = accounts.sign_in("ada@example.com");
  ASSERT_EQ(call("POST", "/auth/logout", "", ended.access_token).status, 204);
  const std::string saved = accounts.saved_state();

  FakeAccounts restored;
  restored.restore_state(saved);
  fake.add_routes(restored.routes());  // the later table answers from now on

  // Tokens issued before the restart are still signed by the same key.
  EXPECT_EQ(call("GET", "/me", "", kept.access_token).status, 200);
  // This token's signature and times are still good; the restored record of the ended session is
  // what refuses it.
  EXPECT_EQ(call("GET", "/me", "", ended.access_token).code(), "AUTH_UNAUTHORIZED");
  EXPECT_EQ(refresh(kept.refresh_token).status, 200);
  EXPECT_EQ(refresh(ended.refresh_token).code(), "AUTH_REFRESH_INVALID");
  EXPECT_EQ(login("ada@example.com", "pw1").status, 200);
  // A new account gets a user id of its own.
  EXPECT_NE(restored.add_account({.email = "bo@example.com", .password = "pw2"}),
            restored.account("ada@example.com")->user_id);

  FakeAccounts damaged;
  // Half of the text is not valid JSON, whereas the next input parses but lacks the accounts and
  // sessions; both must throw instead of leaving a partly filled store unnoticed.
  EXPECT_ANY_THROW(damaged.restore_state(saved.substr(0, saved.size() / 2)));
  EXPECT_ANY_THROW(damaged.restore_state(R"({"signingKey":"00"})"));
}
