// The Google and Discord routes of the fake backend, over the account store of FakeAccounts:
// sign-in and link starts and completions, and unlinking with an e-mailed code or the password.
//
//   FakeAccounts accounts;
//   FakeProviders providers(accounts);       // or FakeProviders(accounts, {.unlink_method = ...})
//   fake.add_routes(accounts.routes());
//   fake.add_routes(providers.routes());
//
// Behaviour, as the launcher sees it:
// - Google starts take {redirectPort} and answer {authorizeUrl}: https://accounts.google.com/...
//   with redirect_uri http://127.0.0.1:<port>/ and a new `state` bound to that start. A
//   completion must carry the state of a start of its kind (sign-in, or a link by the same
//   account), used once; else 400 AUTH_GOOGLE_CANCELLED. The code is the Google address the
//   player chose at Google: sign-in finds the account with that google_email (else 400
//   AUTH_GOOGLE_NOT_LINKED); a link sets it on the bearer's account and answers {account}.
// - Discord starts take {codeChallenge} (43 base64url characters; sign-in also deviceId and
//   deviceName) and answer {authorizeUrl} on https://discord.com. The code "Discord" issues is
//   bound to the challenge of the authorize URL: fake_discord_code(challenge, username) gives
//   "<challenge>.<username>". A completion's code must name the challenge of a pending start of
//   its kind (else 400 AUTH_DISCORD_CODE_INVALID), and its codeVerifier must hash (S256) to that
//   very challenge (else 400 AUTH_DISCORD_PKCE_INVALID); the start is then used up. Sign-in finds
//   the account with that discord_username (else 400 AUTH_DISCORD_ACCOUNT_UNKNOWN); a link sets
//   it.
// - Unlink start (bearer, body {}): 400 AUTH_<P>_NOT_LINKED when not linked; else with
//   Options::unlink_method "email" it mails a code (purpose "unlink-google"/"unlink-discord") and
//   answers {method:"email", email}, with "password" {method:"password"}. Confirm takes
//   {password} (401 AUTH_UNLINK_PASSWORD_INVALID when wrong) or {code} (400 AUTH_CODE_INVALID);
//   an account without a password and without the other provider answers 400
//   AUTH_<P>_ONLY_LOGIN; success unlinks and answers {account}.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "testing/fake_backend/fake_accounts.hpp"
#include "testing/fake_backend/fake_backend.hpp"

namespace ql::testing {

// The code the fake Discord issues when `username` approves the authorization of `challenge`.
inline std::string fake_discord_code(std::string_view challenge, std::string_view username) {
  return std::string(challenge) + "." + std::string(username);
}

class FakeProviders {
 public:
  struct Options {
    std::string unlink_method = "email";
  };
  explicit FakeProviders(FakeAccounts& accounts);
  FakeProviders(FakeAccounts& accounts, Options options);

  RouteTable routes() const;

  // Discord completions refused because the verifier did not match a pending challenge.
  int pkce_refusals() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace ql::testing
