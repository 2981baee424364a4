// The Google and Discord routes of the fake backend (see fake_providers.hpp).
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "testing/fake_backend/fake_providers.hpp"

namespace ql::testing {
namespace {

using Json = nlohmann::json;

// Imitates the Google and Discord flows for signing in, linking and unlinking, without contacting
// either service. A start stores a Pending under a random state (Google) or the client's code
// challenge (Discord) and returns an authorize URL; the matching completion must find that entry
// with the same kind of flow and account. Both completions end in finish, which either links the
// identity to the bearer's account or opens a session for the account that holds it. Unlinking
// uses no pending entry, but a password or a mailed code. The mutex guards the pending starts and
// the refusal counter, while account data lives in FakeAccounts.
constexpr std::string_view kPrefix = "/launcher/v1";

std::string base64url(const unsigned char* data, std::size_t size) {
  // Four characters for each started group of 3 bytes, plus one for the terminating NUL that
  // EVP_EncodeBlock writes. For a 32-byte digest that is 4 * 11 + 1 = 45; the call returns 44, and
  // dropping one "=" leaves 43.
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  // The URL-safe alphabet, so that the text can go into a query string without escaping.
  std::ranges::replace(out, '+', '-');
  std::ranges::replace(out, '/', '_');
  return out;
}

std::string new_state() {
  // 18 bytes are a whole number of 3-byte groups, so the state is 24 characters long and has no
  // padding.
  std::array<unsigned char, 18> raw{};
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1)
    throw std::runtime_error("fake providers: no random bytes");
  return base64url(raw.data(), raw.size());
}

std::string s256(std::string_view verifier) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  // Must stay SHA-256 over the verifier text as sent, in unpadded base64url: that is the S256
  // method named in the authorize URL, and the result is compared with the client's challenge
  // character by character.
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
  return base64url(digest.data(), digest.size());
}

bool is_challenge(const std::string& text) {
  // 43 is the length of a 32-byte digest in unpadded base64url. The cast is needed because isalnum
  // is undefined for negative char values.
  return text.size() == 43 && std::ranges::all_of(text, [](char c) {
           return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
         });
}

Reply refusal(std::string_view code) {
  // The HTTP status is looked up from the code, so callers name only the code.
  return Reply::error(FakeAccounts::error_status(code), code);
}

std::optional<Json> body_object(const LoggedRequest& request) {
  Json body = Json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return std::nullopt;
  return body;
}

std::optional<std::string> text(const Json& body, const char* key) {
  auto it = body.find(key);
  // A missing member and one of another type both give nullopt. An empty string is returned as it
  // is, which is why the completions test code->empty() themselves.
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Reply authorize(std::string url) {
  return Reply::json(200, Json{{"authorizeUrl", std::move(url)}}.dump());
}

// What a start left for its completion: the kind of flow and, for a link, the account.
struct Pending {
  bool link = false;
  // Empty for a sign-in, matching what who() returns for those routes.
  std::string email;  // the linking account
};

}  // namespace

struct FakeProviders::State {
  // Not owned: the account store must outlive the handlers made by routes().
  FakeAccounts* accounts = nullptr;
  Options options;
  std::mutex mutex;
  std::map<std::string, Pending> google_states;       // state -> start
  std::map<std::string, Pending> discord_challenges;  // challenge -> start
  int pkce_refusals = 0;

  // Takes the start bound to `key` when it is of the same kind (and account).
  static bool take(std::map<std::string, Pending>& starts, const std::string& key,
                   const Pending& wanted) {
    // The caller must hold the mutex. A start of the wrong kind or account stays in place for its
    // rightful completion; a match is erased, so each start can be completed once.
    auto it = starts.find(key);
    if (it == starts.end() || it->second.link != wanted.link || it->second.email != wanted.email)
      return false;
    starts.erase(it);
    return true;
  }

  // The bearer's e-mail for link routes ("" for sign-in routes), or the refusal.
  std::expected<std::string, Reply> who(const LoggedRequest& request, bool link) {
    // Sign-in routes have no account yet, so no bearer is asked for.
    if (!link) return std::string();
    return accounts->bearer_email(request);
  }

  Reply google_start(const LoggedRequest& request, bool link) {
    auto email = who(request, link);
    if (!email) return email.error();
    const auto body = body_object(request);
    // A missing body or port becomes a null value, which fails the unsigned test below like any
    // other wrong type.
    const Json port = body ? body->value("redirectPort", Json()) : Json();
    if (!port.is_number_unsigned() || port.get<unsigned>() == 0 || port.get<unsigned>() > 65535)
      return refusal("AUTH_VALIDATION_FAILED");
    const std::string state = new_state();
    {
      std::scoped_lock lock(mutex);
      // The e-mail is stored with the state, so a link started by one account cannot be completed
      // by another.
      google_states[state] = {link, *email};
    }
    return authorize(
        "https://accounts.google.com/o/oauth2/v2/auth?client_id=quellmark-launcher&response_type="
        "code&scope=openid%20email&redirect_uri=http%3A%2F%2F127.0.0.1%3A" +
        std::to_string(port.get<unsigned>()) + "%2F&state=" + state);
  }

  Reply google_complete(const LoggedRequest& request, bool link) {
    auto email = who(request, link);
    if (!email) return email.error();
    auto body = body_object(request);
    const auto code = body ? text(*body, "code") : std::nullopt;
    const auto state = body ? text(*body, "state") : std::nullopt;
    if (!code || !state || code->empty()) return refusal("AUTH_VALIDATION_FAILED");
    {
      std::scoped_lock lock(mutex);
      // The state is used up here, before finish runs. If finish then refuses the identity, the
      // client has to begin again with a new start.
      if (!take(google_states, *state, {link, *email})) return refusal("AUTH_GOOGLE_CANCELLED");
    }
    // The fake has no token exchange: the code itself is taken as the Google e-mail, so a test
    // picks the identity by the code it sends.
    return finish(*code, *email, link, &FakeAccount::google_email, "AUTH_GOOGLE_NOT_LINKED");
  }

  Reply discord_start(const LoggedRequest& request, bool link) {
    auto email = who(request, link);
    if (!email) return email.error();
    auto body = body_object(request);
    const auto challenge = body ? text(*body, "codeChallenge") : std::nullopt;
    // The device fields are wanted for sign-in only; a link needs just the challenge. text(*body,
    // ...) is reached only when a challenge was found, so the body exists by then.
    if (!challenge || !is_challenge(*challenge) ||
        (!link &&
         (text(*body, "deviceId") != "native-windows-launcher" || !text(*body, "deviceName"))))
      return refusal("AUTH_VALIDATION_FAILED");
    const std::string state = new_state();
    {
      std::scoped_lock lock(mutex);
      // Keyed by the challenge and not by the state, which appears only in the URL. Starting again
      // with the same challenge replaces the earlier entry.
      discord_challenges[*challenge] = {link, *email};
    }
    return authorize(
        "https://discord.com/oauth2/authorize?response_type=code&client_id=quellmark&scope="
        "identify&code_challenge_method=S256&code_challenge=" +
        *challenge + "&state=" + state);
  }

  Reply discord_complete(const LoggedRequest& request, bool link) {
    auto email = who(request, link);
    if (!email) return email.error();
    auto body = body_object(request);
    const auto code = body ? text(*body, "code") : std::nullopt;
    const auto verifier = body ? text(*body, "codeVerifier") : std::nullopt;
    if (!code || !verifier || code->empty()) return refusal("AUTH_VALIDATION_FAILED");
    // Discord's code is bound to the challenge of the authorization it was issued for: only
    // that start's verifier redeems it.
    const auto dot = code->find('.');
    if (dot == std::string::npos) return Reply::error(400, "AUTH_DISCORD_CODE_INVALID");
    // The code reads "<challenge>.<username>". Splitting at the first dot works because a
    // challenge holds no dot, while the user name may: "abc.jo.e" gives "abc" and "jo.e".
    const std::string challenge = code->substr(0, dot);
    const std::string username = code->substr(dot + 1);
    {
      // One lock covers the lookup, the check and the erase, so two completions at the same time
      // cannot both redeem a start.
      std::scoped_lock lock(mutex);
      // take() is not used here, as it would erase the start before the verifier has been checked.
      const auto pending = discord_challenges.find(challenge);
      if (pending == discord_challenges.end() || pending->second.link != link ||
          pending->second.email != *email)
        return Reply::error(400, "AUTH_DISCORD_CODE_INVALID");
      if (s256(*verifier) != challenge) {
        // The start is left in place, so the right verifier can still redeem it after a wrong one.
        ++pkce_refusals;
        return Reply::error(400, "AUTH_DISCORD_PKCE_INVALID");
      }
      discord_challenges.erase(pending);
    }
    return finish(username, *email, link, &FakeAccount::discord_username,
                  "AUTH_DISCORD_ACCOUNT_UNKNOWN");
  }

  // Sign-in: the account that holds the identity; link: the identity set on the account.
  Reply finish(const std::string& identity, const std::string& email, bool link,
               std::optional<std::string> FakeAccount::*member, std::string_view not_linked) {
    // The member pointer selects the Google or the Discord field, so one function serves both
    // providers.
    if (link) {
      accounts->update_account(email, [&](FakeAccount& a) { a.*member = identity; });
      return Reply::json(200, "{\"account\":" + accounts->account_body(email) + "}");
    }
    const auto holder =
        accounts->find_email([&](const FakeAccount& a) { return a.*member == identity; });
    if (!holder) return Reply::error(400, not_linked);
    return accounts->session_reply(*holder);
  }

  Reply unlink_start(const LoggedRequest& request, std::string_view provider) {
    auto email = accounts->bearer_email(request);
    if (!email) return email.error();
    const FakeAccount account = *accounts->account(*email);
    if (!linked(account, provider)) return refusal(code_of(provider, "NOT_LINKED"));
    // With the password method nothing is mailed. Otherwise a code goes out under a purpose such
    // as "unlink-google", the same string that unlink_confirm has to pass to use_code.
    if (options.unlink_method == "password") return Reply::json(200, R"({"method":"password"})");
    (void)accounts->mail_code(*email, "unlink-" + std::string(provider));
    return Reply::json(200, Json{{"method", "email"}, {"email", *email}}.dump());
  }

  Reply unlink_confirm(const LoggedRequest& request, std::string_view provider) {
    auto email = accounts->bearer_email(request);
    if (!email) return email.error();
    auto body = body_object(request);
    // Exactly one member, so a client cannot send a password and a code together.
    if (!body || body->size() != 1) return refusal("AUTH_VALIDATION_FAILED");
    const FakeAccount account = *accounts->account(*email);
    if (!linked(account, provider)) return refusal(code_of(provider, "NOT_LINKED"));
    const bool other = provider == "google" ? account.discord_username.has_value()
                                            : account.google_email.has_value();
    // Refuses to remove the last way to sign in: an account with no password and only Google
    // linked gets AUTH_GOOGLE_ONLY_LOGIN. This comes before the code is tried, so the refusal does
    // not spend a mailed code.
    if (account.password.empty() && !other) return refusal(code_of(provider, "ONLY_LOGIN"));
    if (auto password = text(*body, "password")) {
      if (*password != account.password) return refusal("AUTH_UNLINK_PASSWORD_INVALID");
    } else if (auto code = text(*body, "code")) {
      if (!accounts->use_code(*email, "unlink-" + std::string(provider), *code))
        return refusal("AUTH_CODE_INVALID");
    } else {
      return refusal("AUTH_VALIDATION_FAILED");
    }
    accounts->update_account(*email, [provider](FakeAccount& a) {
      if (provider == "google")
        a.google_email.reset();
      else
        a.discord_username.reset();
    });
    return Reply::json(200, "{\"account\":" + accounts->account_body(*email) + "}");
  }

  static bool linked(const FakeAccount& a, std::string_view provider) {
    return provider == "google" ? a.google_email.has_value() : a.discord_username.has_value();
  }
  // Any provider other than "google" counts as Discord; "google" with "NOT_LINKED" gives
  // AUTH_GOOGLE_NOT_LINKED.
  static std::string code_of(std::string_view provider, std::string_view what) {
    return "AUTH_" + std::string(provider == "google" ? "GOOGLE" : "DISCORD") + "_" +
           std::string(what);
  }
};

FakeProviders::FakeProviders(FakeAccounts& accounts) : FakeProviders(accounts, Options{}) {}

FakeProviders::FakeProviders(FakeAccounts& accounts, Options options)
    : state_(std::make_shared<State>()) {
  // Only the address is kept, so the fake works on the caller's account store and sees its later
  // changes.
  state_->accounts = &accounts;
  state_->options = std::move(options);
}

RouteTable FakeProviders::routes() const {
  const std::string p(kPrefix);
  auto s = state_;
  RouteTable table;
  const auto add = [&](std::string path, RouteHandler handler) {
    table.push_back({"POST", p + path, std::move(handler)});
  };
  // Each flow is registered twice, for sign-in and for linking an account. With the unlink routes
  // below, the table has 2 * 4 + 2 * 2 = 12 entries.
  for (const bool link : {false, true}) {
    const std::string google = link ? "/account/google/link" : "/auth/google";
    const std::string discord = link ? "/account/discord/link" : "/auth/discord";
    add(google + "/start", [s, link](const LoggedRequest& r) { return s->google_start(r, link); });
    add(google + "/complete",
        [s, link](const LoggedRequest& r) { return s->google_complete(r, link); });
    add(discord + "/start",
        [s, link](const LoggedRequest& r) { return s->discord_start(r, link); });
    add(discord + "/complete",
        [s, link](const LoggedRequest& r) { return s->discord_complete(r, link); });
  }
  for (const char* provider : {"google", "discord"}) {
    const std::string base = "/account/" + std::string(provider) + "/unlink";
    // Capturing the bare pointer is enough, since it points to a string literal that lives as long
    // as the program.
    add(base + "/start",
        [s, provider](const LoggedRequest& r) { return s->unlink_start(r, provider); });
    add(base, [s, provider](const LoggedRequest& r) { return s->unlink_confirm(r, provider); });
  }
  return table;
}

int FakeProviders::pkce_refusals() const {
  // Handlers raise the counter under the same mutex, so reading it needs the lock too.
  std::scoped_lock lock(state_->mutex);
  return state_->pkce_refusals;
}

}  // namespace ql::testing
