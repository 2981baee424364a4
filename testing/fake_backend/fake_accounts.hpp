// The account side of the fake backend: an in-memory account store behind the routes of
// /launcher/v1/auth/*, username, me, policy, status, account/consent and account/deletion, which
// tests seed and inspect, with fault switches per route.
//
//   FakeBackend fake;
//   FakeAccounts accounts;                      // or FakeAccounts accounts({.email_codes = false})
//   fake.add_routes(accounts.routes());         // the routes share the store; either may end first
//   accounts.add_account({.email = "ada@example.com", .password = "pw", .display_name = "Ada"});
//   auto seeded = accounts.sign_in("ada@example.com");      // tokens as a login would give them
//   accounts.fail_next("POST", "/launcher/v1/auth/refresh", Fault::truncated());
//   ... the client under test talks to fake.url() ...
//   EXPECT_EQ(accounts.refresh_calls(), 1);
//   EXPECT_FALSE(accounts.refresh_token_active(seeded.refresh_token));   // rotated away
//   auto code = accounts.last_code("ada@example.com", "verify");         // the e-mailed code
//
// Behaviour, as the launcher sees it:
// - Access tokens are JWTs signed with HS256 under a key made per store, payload
//   {"sub","sid","iat","exp","gen"}; they live Options::access_token_lifetime. A bearer route
//   answers 401 AUTH_UNAUTHORIZED for a missing, forged or expired token, one of a logged-out
//   session, or one issued before expire_access_tokens().
// - Refresh rotates: every successful refresh revokes the token it was given and issues a new
//   one of the same session; a revoked or unknown token answers 401 AUTH_REFRESH_INVALID. Logout
//   (bearer) revokes every refresh token of the token's session and answers 204.
// - Sign-in, refresh and the e-mail code routes refuse accounts by state: banned 403
//   AUTH_ACCOUNT_BANNED, disabled 403 AUTH_ACCOUNT_DISABLED, approval pending 403
//   AUTH_APPROVAL_PENDING, rejected 403 AUTH_APPROVAL_REJECTED; sign-in of an unconfirmed
//   address 403 AUTH_EMAIL_UNVERIFIED; a wrong password 401 AUTH_INVALID_CREDENTIALS.
// - Registration answers 201 {account, verificationRequired}; with Options::require_consent it
//   needs `consent` (403 CONSENT_REQUIRED), the current versions (409 LEGAL_VERSION_OUTDATED) and
//   ageConfirmed true (400 CONSENT_AGE_REQUIRED); 409 AUTH_EMAIL_TAKEN / AUTH_DISPLAY_NAME_TAKEN.
//   With Options::email_codes it "sends" a verify code and the account must confirm it.
// - Codes are 6 digits; a new code of a purpose replaces the older one; a wrong or used code
//   answers 400 AUTH_CODE_INVALID. email/verify and password/reset answer
//   {account, approvalRequired: true} for an account awaiting approval, else
//   {account, accessToken, refreshToken, approvalRequired: false}. email/resend and
//   password/forgot answer 200 {} for any address.
// - me, policy and POST username refuse a deactivated account (deletion pending) with 403
//   ACCOUNT_DEACTIVATED carrying scheduledFor; consent and deletion serve it.
// - Unreadable request bodies answer 400 AUTH_VALIDATION_FAILED.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testing/fake_backend/fake_backend.hpp"

namespace ql::testing {

struct ConsentOnRecord {
  std::string terms_version;
  std::string privacy_version;
  bool age_confirmed = true;
  std::string accepted_at;  // RFC 3339
};

struct DeletionOnRecord {
  std::string requested_at;   // RFC 3339
  std::string scheduled_for;  // RFC 3339
  // A withdrawal then answers 410 DELETION_HOLD_EXPIRED.
  bool hold_expired = false;
};

struct FakeAccount {
  std::string email{};
  std::string password{};
  std::string display_name{};  // empty: the account still has to choose its username
  bool email_verified = true;
  std::string status = "active";                  // "active", "disabled", "banned"
  std::string approval_status = "approved";       // "pending", "approved", "rejected"
  std::optional<std::string> discord_username{};  // Discord linked when set
  std::optional<std::string> google_email{};      // Google linked when set
  std::optional<ConsentOnRecord> consent{};
  std::optional<DeletionOnRecord> deletion{};  // set: deactivated, deletion pending
  std::string user_id{};                       // assigned by add_account when empty
};

struct SentCode {
  std::string email;
  std::string purpose;  // "verify" or "reset"
  std::string code;
  bool used = false;  // used, or replaced by a newer code
};

struct IssuedRefreshToken {
  std::string token;
  std::string user_id;
  std::string session_id;
  bool revoked = false;
};

struct IssuedSession {
  std::string access_token;
  std::string refresh_token;
};

// A fault switch for one route. `slow` and `truncated` let the route act (a refresh still
// rotates) and degrade its answer; `html` and `error` answer in place of the route, which then
// changes nothing.
struct Fault {
  enum class Kind { slow, html, truncated, error };
  Kind kind = Kind::error;
  std::chrono::milliseconds delay{0};
  int status = 0;
  std::string code;

  static Fault slow(std::chrono::milliseconds delay);
  // A 200 (or `status`) text/html page instead of JSON.
  static Fault html(int status = 200);
  static Fault truncated();
  // {"error":{"code":<code>}} with the status the backend gives that code (error_status()).
  static Fault error(std::string code);
  static Fault error(int status, std::string code);
};

class FakeAccounts {
 public:
  struct Options {
    std::chrono::seconds access_token_lifetime{900};
    // Registration e-mails a code that must be confirmed before signing in.
    bool email_codes = true;
    // New accounts wait for approval ("pending").
    bool approval_required = false;
    // Registration must carry the consent (the official backend; off for a local server).
    bool require_consent = true;
    std::string terms_version = "2026-01";
    std::string privacy_version = "2026-01";
    std::uint32_t minimum_age = 16;
    std::uint32_t hold_days = 30;
    // false: the consent or deletion route answers 404.
    bool consent_supported = true;
    bool deletion_supported = true;
    std::string status_body = default_status_body();
    std::string policy_body = default_policy_body();
  };

  FakeAccounts();
  explicit FakeAccounts(Options options);

  // The account routes, for FakeBackend::add_routes. They hold the store.
  RouteTable routes() const;

  // Seeding and inspection.
  std::string add_account(FakeAccount account);  // the user id
  std::optional<FakeAccount> account(std::string_view email) const;
  void update_account(std::string_view email, const std::function<void(FakeAccount&)>& change);
  // A new session for the account, as a successful sign-in would issue it.
  IssuedSession sign_in(std::string_view email);
  // A signed access token of a new session with chosen iat and exp (seconds).
  std::string access_token(std::string_view email, std::int64_t iat, std::int64_t exp);
  // Every access token issued so far is refused from now on (401 AUTH_UNAUTHORIZED).
  void expire_access_tokens();

  // For the routes of other files (each under the store's lock): the e-mail of the account whose
  // valid bearer token authorises the request, or the refusal to answer; a sign-in answer
  // (200 {accessToken, refreshToken, account}) of a new session; the account as JSON text; a new
  // e-mailed code of a purpose; the use of the address's latest unused code of that purpose.
  std::expected<std::string, Reply> bearer_email(const LoggedRequest& request);
  Reply session_reply(std::string_view email);
  std::string account_body(std::string_view email);
  // The address of the first account that `match` accepts.
  std::optional<std::string> find_email(const std::function<bool(const FakeAccount&)>& match);
  std::string mail_code(std::string_view email, std::string_view purpose);
  bool use_code(std::string_view email, std::string_view purpose, std::string_view code);

  std::vector<SentCode> sent_codes() const;
  // The latest unused code of that purpose for the address.
  std::optional<std::string> last_code(std::string_view email, std::string_view purpose) const;
  std::vector<IssuedRefreshToken> refresh_tokens() const;
  bool refresh_token_active(std::string_view token) const;
  int refresh_calls() const;  // every request to auth/refresh, answered or refused
  int logout_calls() const;

  // The whole store as JSON (signing key, accounts, codes, refresh tokens, ended sessions), and
  // its restore, so that a long-lived fake (the local sandbox) keeps its accounts and the
  // sessions it issued across restarts. Fault switches and call counts are not part of it.
  std::string saved_state() const;
  void restore_state(std::string_view saved);  // throws on a damaged or foreign file

  // Fault switches: the next request to the route, or every one until clear_faults().
  void fail_next(std::string method, std::string path, Fault fault);
  void fail_always(std::string method, std::string path, Fault fault);
  void clear_faults();

  // The backend's status for each error code it sends (every code of the launcher's error
  // table, and AUTH_VALIDATION_FAILED).
  static const std::vector<std::pair<std::string, int>>& error_statuses();
  static int error_status(std::string_view code);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace ql::testing
