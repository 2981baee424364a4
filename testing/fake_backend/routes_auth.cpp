// The account routes of the fake backend over an in-memory store (see fake_accounts.hpp).
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <expected>
#include <map>
#include <mutex>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "testing/fake_backend/fake_accounts.hpp"

namespace ql::testing {

namespace {

using Json = nlohmann::json;

// Serves sign-in, registration, e-mailed codes, session refresh, username, consent and deletion
// routes from one in-memory store. A request reaches a wrapper made by route(), which takes the
// store's lock, applies a planned fault if one is set, and runs a handler on the shared State.
// Signing in issues a signed access token, checked later from its own contents, and a refresh
// token, which the store records; a session id ties the two together. The public FakeAccounts
// methods lock the same non-recursive mutex and work on the same State, so handlers and callbacks
// that already run under the lock must not call them. saved_state and restore_state carry the
// store, signing key included, across a restart.
constexpr std::string_view kPrefix = "/launcher/v1";

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Formats Unix seconds as UTC, so 0 gives "1970-01-01T00:00:00Z". That is 20 characters plus the
// terminator, well within the 32-byte buffer.
std::string rfc3339(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// Gives two lower-case hex digits per random byte, so 8 bytes make a 16-character session id. It
// throws when the generator fails, so a caller never gets a predictable id or token.
std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) {
    throw std::runtime_error("fake accounts: no random bytes");
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : raw) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Encodes without padding, as a JWT wants it. EVP_EncodeBlock writes 4 characters per started
// group of 3 bytes plus a terminating NUL, hence the extra byte. A 32-byte MAC needs 4 * 11 + 1 =
// 45 bytes; n is 44, and dropping the one '=' leaves 43 characters.
std::string base64url(std::string_view data) {
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(data.data()),
                                static_cast<int>(data.size()));
  out.resize(static_cast<std::size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  std::ranges::replace(out, '+', '-');
  std::ranges::replace(out, '/', '_');
  return out;
}

// Reverses base64url: it puts back the standard alphabet and the padding that EVP_DecodeBlock
// needs. It gives none for text that cannot be decoded.
std::optional<std::string> base64url_decode(std::string text) {
  std::ranges::replace(text, '-', '+');
  std::ranges::replace(text, '_', '/');
  const std::size_t padding = (4 - text.size() % 4) % 4;
  // A remainder of one character (length 5, for example) would need three '=' signs. No base64
  // text has that length, because one character holds only 6 bits.
  if (padding == 3) return std::nullopt;
  text.append(padding, '=');
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as decoded bytes, so they are cut off here. A text of 43
  // characters gets one '=', decodes to 33 bytes and is trimmed to 32.
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

// Builds the account as the launcher sees it, without the password. The "discord" and "google"
// objects are left out when nothing is linked, and "needsUsername" follows from an empty display
// name rather than from a stored flag.
Json account_json(const FakeAccount& a) {
  Json j = {{"userId", a.user_id},
            {"displayName", a.display_name},
            {"email", a.email},
            {"discordLinked", a.discord_username.has_value()},
            {"status", a.status},
            {"approvalStatus", a.approval_status},
            {"needsUsername", a.display_name.empty()}};
  if (a.discord_username) j["discord"] = {{"linked", true}, {"username", *a.discord_username}};
  if (a.google_email) j["google"] = {{"linked", true}, {"email", *a.google_email}};
  return j;
}

// Takes the HTTP status from the error table, so a handler names just the code. A code the table
// lacks is answered with 400.
Reply refusal(std::string_view code) {
  return Reply::error(FakeAccounts::error_status(code), code);
}

// Builds the 403 by hand because the error object must also carry the date on which the deletion
// is due.
Reply deactivated(const DeletionOnRecord& deletion) {
  return Reply::json(
      403,
      Json{{"error", {{"code", "ACCOUNT_DEACTIVATED"}, {"scheduledFor", deletion.scheduled_for}}}}
          .dump());
}

// The request body as a JSON object, or none.
std::optional<Json> body_object(const LoggedRequest& request) {
  // With exceptions turned off, a malformed body yields a discarded value instead of throwing.
  // Callers can then answer it like any other invalid body.
  Json body = Json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return std::nullopt;
  return body;
}

// A missing member and one of another type, null included, both give none. An empty string is
// returned as it is, so a caller that needs text must test for that itself.
std::optional<std::string> text_member(const Json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The named text members of the request's JSON body, in order; none when one is missing.
template <std::size_t N>
std::optional<std::array<std::string, N>> texts(const LoggedRequest& request,
                                                const std::array<const char*, N>& keys) {
  // Values come back in the order of the keys, and callers unpack them by position, so a key list
  // and its structured binding must change together. Extra members in the body are ignored.
  auto body = body_object(request);
  if (!body) return std::nullopt;
  std::array<std::string, N> values;
  for (std::size_t i = 0; i < N; ++i) {
    auto value = text_member(*body, keys[i]);
    if (!value) return std::nullopt;
    values[i] = std::move(*value);
  }
  return values;
}

}  // namespace

// The one store behind a FakeAccounts object and its routes. Each route handler holds a shared
// pointer to it, so it outlives the FakeAccounts object for as long as a route table is in use.
struct FakeAccounts::State {
  Options options;
  // Signs and checks the access tokens. It is random for a new store, and restore_state replaces
  // it so that tokens issued before a restart still verify.
  std::array<unsigned char, 32> signing_key{};
  mutable std::mutex mutex;
  std::vector<FakeAccount> accounts;
  std::vector<SentCode> codes;
  std::vector<IssuedRefreshToken> refresh_tokens;
  // Access tokens are not recorded in the store, so a logout can refuse them only by remembering
  // the session id they carry.
  std::vector<std::string> ended_sessions;
  std::int64_t token_generation = 0;  // tokens below it are refused
  // Counts requests that reach the refresh handler, refused ones included. An html or error fault
  // answers before the handler runs and is not counted; slow and truncated faults are.
  int refresh_calls = 0;
  int logout_calls = 0;
  // Number of the next generated user id. It is saved with the store, so ids go on after a restart
  // instead of starting again at "user-1".
  int next_user = 1;
  // Planned faults of one route. The `once` entries are used up first, oldest first; `always`
  // applies whenever `once` is empty.
  struct Faults {
    std::vector<Fault> once;
    std::optional<Fault> always;
  };
  // Keyed by method and full path, such as {"POST", "/launcher/v1/auth/login"}. Both must equal
  // what routes() registers, or the fault is never applied.
  std::map<std::pair<std::string, std::string>, Faults> faults;

  // --- all below run with `mutex` held ---

  FakeAccount* find(std::string_view email) {
    // The match is exact, including letter case. The pointer leads into the vector, so it must not
    // be kept past an add(), which may move the accounts, or past a restore.
    auto it = std::ranges::find(accounts, email, &FakeAccount::email);
    return it == accounts.end() ? nullptr : &*it;
  }
  FakeAccount* find_id(std::string_view id) {
    auto it = std::ranges::find(accounts, id, &FakeAccount::user_id);
    return it == accounts.end() ? nullptr : &*it;
  }
  // Accounts without a name do not clash with each other. `except` lets an account send its own
  // present name again; pass null when no account is to be left out.
  bool name_taken(std::string_view name, const FakeAccount* except) const {
    return std::ranges::any_of(accounts, [&](const FakeAccount& a) {
      return &a != except && !name.empty() && a.display_name == name;
    });
  }

  // Generates an id only when the account brings none. It does not look for a duplicate e-mail
  // address: register_account checks before calling, and find returns the first match.
  std::string add(FakeAccount account) {
    if (account.user_id.empty()) account.user_id = "user-" + std::to_string(next_user++);
    accounts.push_back(std::move(account));
    return accounts.back().user_id;
  }

  // HMAC-SHA256 under the store's key, as 43 base64url characters. bearer() recomputes it over the
  // same text, so both sides must pass exactly "<head>.<payload>".
  std::string sign(std::string_view data) const {
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    unsigned int length = 0;
    HMAC(EVP_sha256(), signing_key.data(), static_cast<int>(signing_key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac.data(), &length);
    return base64url(std::string_view(reinterpret_cast<const char*>(mac.data()), length));
  }

  // Builds an HS256 JWT. Besides the usual claims it carries the session id ("sid"), which a
  // logout ends, and the token generation ("gen"), which expire_access_tokens moves past. The
  // times come from the caller, so tests can make tokens that have already expired.
  std::string jwt(const FakeAccount& a, const std::string& session, std::int64_t iat,
                  std::int64_t exp) const {
    const std::string head = base64url(R"({"alg":"HS256","typ":"JWT"})");
    const std::string payload = base64url(Json{
        {"sub", a.user_id}, {"sid", session}, {"iat", iat}, {"exp", exp}, {"gen", token_generation}}
                                              .dump());
    const std::string signed_part = head + "." + payload;
    return signed_part + "." + sign(signed_part);
  }

  // Issues an access token and a refresh token for one session. A new sign-in passes a fresh
  // session id; refresh passes the old one, so a later logout reaches the whole chain of tokens.
  IssuedSession issue(const FakeAccount& a, std::string session) {
    const std::int64_t iat = now_seconds();
    IssuedSession issued{jwt(a, session, iat, iat + options.access_token_lifetime.count()),
                         "rt_" + random_hex(24)};
    // The session id is moved only here, after the JWT above has been built from it.
    refresh_tokens.push_back({issued.refresh_token, a.user_id, std::move(session), false});
    return issued;
  }

  Json session_json(const FakeAccount& a, const IssuedSession& s) const {
    return {{"accessToken", s.access_token},
            {"refreshToken", s.refresh_token},
            {"account", account_json(a)}};
  }

  // Creates a code for one address and purpose. Earlier codes for the same pair are marked used
  // first, so only the newest one works; a code for another purpose stays valid.
  std::string send_code(std::string_view email, std::string_view purpose) {
    for (SentCode& c : codes) {
      if (c.email == email && c.purpose == purpose) c.used = true;
    }
    std::array<unsigned char, 4> raw{};
    RAND_bytes(raw.data(), static_cast<int>(raw.size()));
    // Joins four random bytes into one 32-bit number and keeps its last six decimal digits, so the
    // value is between 0 and 999999.
    const std::uint32_t value = (std::uint32_t{raw[0]} << 24 | std::uint32_t{raw[1]} << 16 |
                                 std::uint32_t{raw[2]} << 8 | raw[3]) %
                                1'000'000;
    std::string code = std::to_string(value);
    // Puts back leading zeros: 4217 becomes "004217". The value never has more than six digits, so
    // the subtraction cannot wrap around.
    code.insert(0, 6 - code.size(), '0');
    codes.push_back({std::string(email), std::string(purpose), code, false});
    return code;
  }

  // Uses the latest code of the purpose when it matches.
  bool use_code(std::string_view email, std::string_view purpose, std::string_view code) {
    // A wrong code changes nothing, so the player can try again with the right one. A match is
    // marked used at once and fails the second time.
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) {
      if (it->email == email && it->purpose == purpose && !it->used && it->code == code) {
        it->used = true;
        return true;
      }
    }
    return false;
  }

  // The refusal for the account's state at sign-in or refresh, if any.
  std::optional<Reply> state_refusal(const FakeAccount& a) const {
    // The status is tested before the approval, so an account that is both banned and pending is
    // reported as banned. A scheduled deletion is not a refusal here: such an account can still
    // sign in, which it needs in order to cancel.
    if (a.status == "banned") return refusal("AUTH_ACCOUNT_BANNED");
    if (a.status == "disabled") return refusal("AUTH_ACCOUNT_DISABLED");
    if (a.approval_status == "pending") return refusal("AUTH_APPROVAL_PENDING");
    if (a.approval_status == "rejected") return refusal("AUTH_APPROVAL_REJECTED");
    return std::nullopt;
  }

  // The account and session of a valid bearer token, or the refusal.
  struct Bearer {
    FakeAccount* account;
    std::string session;
  };
  // Checks a token in stages: header form, signature, claims, account. The payload is parsed only
  // after the signature matches, so its claims are ones this store signed. The returned pointer is
  // valid only while the lock is held and no account is added.
  std::expected<Bearer, Reply> bearer(const LoggedRequest& request) {
    const std::string header = request.header("Authorization");
    const auto unauthorized = [] { return std::unexpected(refusal("AUTH_UNAUTHORIZED")); };
    if (!header.starts_with("Bearer ")) return unauthorized();
    const std::string token = header.substr(7);
    const auto first = token.find('.');
    // Passing npos on, instead of npos + 1, matters because the sum would wrap to 0 and restart
    // the search at the beginning of the token.
    const auto second = token.find('.', first == std::string::npos ? first : first + 1);
    if (first == std::string::npos || second == std::string::npos) return unauthorized();
    const std::string expected_mac = sign(std::string_view(token).substr(0, second));
    const std::string given_mac = token.substr(second + 1);
    // CRYPTO_memcmp compares a fixed number of bytes, so the lengths must be found equal first.
    if (given_mac.size() != expected_mac.size() ||
        CRYPTO_memcmp(given_mac.data(), expected_mac.data(), given_mac.size()) != 0) {
      return unauthorized();
    }
    auto payload_text = base64url_decode(token.substr(first + 1, second - first - 1));
    if (!payload_text) return unauthorized();
    Json payload = Json::parse(*payload_text, nullptr, false);
    if (payload.is_discarded() || !payload.is_object()) return unauthorized();
    std::string session = payload.value("sid", std::string());
    // A token is refused from the very second of its expiry. The defaults make missing claims fail
    // too: an expiry of 0 has passed, and generation -1 lies below the starting generation 0.
    if (payload.value("exp", std::int64_t{0}) <= now_seconds() ||
        payload.value("gen", std::int64_t{-1}) < token_generation ||
        std::ranges::count(ended_sessions, session) > 0) {
      return unauthorized();
    }
    FakeAccount* account = find_id(payload.value("sub", std::string()));
    // A validly signed token can still name an account the store does not hold, for example after
    // another state was restored.
    if (account == nullptr) return unauthorized();
    // The status is read on each request, so banning an account takes effect on tokens it already
    // holds. A scheduled deletion is left to the caller, because the deletion and consent routes
    // must still serve such an account.
    if (account->status == "banned") return std::unexpected(refusal("AUTH_ACCOUNT_BANNED"));
    if (account->status == "disabled") return std::unexpected(refusal("AUTH_ACCOUNT_DISABLED"));
    return Bearer{account, std::move(session)};
  }

  // Sets the versions now required beside those accepted. "accepted" is null without a record, and
  // "upToDate" needs both versions to be equal: a changed privacy version alone makes it false.
  Json consent_json(const FakeAccount& a) const {
    Json required = {{"termsVersion", options.terms_version},
                     {"privacyVersion", options.privacy_version},
                     {"minimumAge", options.minimum_age}};
    Json accepted = nullptr;
    bool up_to_date = false;
    if (a.consent) {
      accepted = {{"termsVersion", a.consent->terms_version},
                  {"privacyVersion", a.consent->privacy_version},
                  {"ageConfirmed", a.consent->age_confirmed},
                  {"acceptedAt", a.consent->accepted_at}};
      up_to_date = a.consent->terms_version == options.terms_version &&
                   a.consent->privacy_version == options.privacy_version;
    }
    return {{"required", required}, {"accepted", accepted}, {"upToDate", up_to_date}};
  }

  // The refusal of a consent given with a registration or an acceptance, if any.
  std::optional<Reply> consent_refusal(const Json& consent) const {
    // The order decides which error is reported: first a malformed object, then outdated versions,
    // then an unconfirmed age. Outdated versions together with ageConfirmed false therefore give
    // LEGAL_VERSION_OUTDATED.
    auto terms = text_member(consent, "termsVersion");
    auto privacy = text_member(consent, "privacyVersion");
    auto age = consent.find("ageConfirmed");
    if (!terms || !privacy || age == consent.end() || !age->is_boolean()) {
      return refusal("AUTH_VALIDATION_FAILED");
    }
    if (*terms != options.terms_version || *privacy != options.privacy_version) {
      return refusal("LEGAL_VERSION_OUTDATED");
    }
    if (!age->get<bool>()) return refusal("CONSENT_AGE_REQUIRED");
    return std::nullopt;
  }

  // Call this only after consent_refusal found nothing wrong. Indexing a const JSON object needs
  // the members to exist, and the fixed `true` for the age relies on that check.
  static ConsentOnRecord consent_record(const Json& consent) {
    return {consent["termsVersion"].get<std::string>(),
            consent["privacyVersion"].get<std::string>(), true, rfc3339(now_seconds())};
  }

  // "request" is null when no deletion is scheduled, while "holdDays" is always sent, so the
  // launcher can state the waiting time before the player asks for deletion.
  Json deletion_json(const FakeAccount& a) const {
    Json request = nullptr;
    if (a.deletion) {
      request = {{"requestedAt", a.deletion->requested_at},
                 {"scheduledFor", a.deletion->scheduled_for}};
    }
    return {{"request", request}, {"holdDays", options.hold_days}};
  }

  // The answer to a confirmed code (e-mail confirmation or password reset).
  Reply code_answer(FakeAccount& a) {
    // Unlike state_refusal, an account that is not approved gets a 200 here, with approvalRequired
    // true and no session: the code was accepted, but signing in has to wait. This covers
    // "rejected" as well as "pending".
    if (a.status == "banned") return refusal("AUTH_ACCOUNT_BANNED");
    if (a.status == "disabled") return refusal("AUTH_ACCOUNT_DISABLED");
    if (a.approval_status != "approved") {
      return Reply::json(200,
                         Json{{"account", account_json(a)}, {"approvalRequired", true}}.dump());
    }
    Json answer = session_json(a, issue(a, random_hex(8)));
    answer["approvalRequired"] = false;
    return Reply::json(200, answer.dump());
  }
};

namespace {

using State = FakeAccounts::State;
using Handler = std::function<Reply(State&, const LoggedRequest&)>;

// An unknown address and a wrong password give the same answer. The verification and account state
// are looked at only after the password matched, so those errors are seen only by someone who
// knows it.
Reply login(State& s, const LoggedRequest& request) {
  auto given = texts(request, std::to_array({"email", "password"}));
  if (!given) return refusal("AUTH_VALIDATION_FAILED");
  const auto& [email, password] = *given;
  FakeAccount* a = s.find(email);
  if (a == nullptr || a->password != password) return refusal("AUTH_INVALID_CREDENTIALS");
  if (!a->email_verified) return refusal("AUTH_EMAIL_UNVERIFIED");
  if (auto refused = s.state_refusal(*a)) return *refused;
  return Reply::json(200, s.session_json(*a, s.issue(*a, random_hex(8))).dump());
}

Reply register_account(State& s, const LoggedRequest& request) {
  auto body = body_object(request);
  // Both values are none when the body is not an object, so the check below also covers a missing
  // body before it is dereferenced further down.
  auto email = body ? text_member(*body, "email") : std::nullopt;
  auto password = body ? text_member(*body, "password") : std::nullopt;
  if (!email || !password) return refusal("AUTH_VALIDATION_FAILED");
  std::string display_name;
  // The display name is optional and stays empty when absent, which the answer reports as
  // needsUsername. A member that is present but not text, null included, is refused.
  if (auto it = body->find("displayName"); it != body->end()) {
    if (!it->is_string()) return refusal("AUTH_VALIDATION_FAILED");
    display_name = it->get<std::string>();
  }
  std::optional<ConsentOnRecord> consent;
  // A consent is read and recorded only when the options demand it; otherwise one sent along is
  // ignored. It is checked before the address and the name, so a missing consent is reported ahead
  // of a taken address.
  if (s.options.require_consent) {
    auto it = body->find("consent");
    if (it == body->end() || !it->is_object()) return refusal("CONSENT_REQUIRED");
    if (auto refused = s.consent_refusal(*it)) return *refused;
    consent = State::consent_record(*it);
  }
  if (s.find(*email) != nullptr) return refusal("AUTH_EMAIL_TAKEN");
  if (s.name_taken(display_name, nullptr)) return refusal("AUTH_DISPLAY_NAME_TAKEN");
  // Without e-mail codes the account counts as verified from the start. Registration itself gives
  // no session: the player still has to confirm the code or sign in.
  FakeAccount account{.email = *email,
                      .password = *password,
                      .display_name = display_name,
                      .email_verified = !s.options.email_codes,
                      .approval_status = s.options.approval_required ? "pending" : "approved",
                      .consent = consent};
  s.add(std::move(account));
  if (s.options.email_codes) s.send_code(*email, "verify");
  // The account is looked up again because it was moved into the store, where add() may also have
  // given it its user id.
  return Reply::json(201, Json{{"account", account_json(*s.find(*email))},
                               {"verificationRequired", s.options.email_codes}}
                              .dump());
}

Reply verify_email(State& s, const LoggedRequest& request) {
  auto given = texts(request, std::to_array({"email", "password", "code"}));
  if (!given) return refusal("AUTH_VALIDATION_FAILED");
  const auto& [email, password, code] = *given;
  FakeAccount* a = s.find(email);
  // The password is checked before the code, so an attempt with a wrong password does not use the
  // code up.
  if (a == nullptr || a->password != password) return refusal("AUTH_INVALID_CREDENTIALS");
  if (!s.use_code(email, "verify", code)) return refusal("AUTH_CODE_INVALID");
  a->email_verified = true;
  return s.code_answer(*a);
}

// email/resend and password/forgot: a code for a known address; the same answer for any.
Handler send_code_route(std::string purpose) {
  return [purpose](State& s, const LoggedRequest& request) {
    auto given = texts(request, std::to_array({"email"}));
    if (!given) return refusal("AUTH_VALIDATION_FAILED");
    const std::string& email = (*given)[0];
    // A "verify" code goes only to an address still waiting for confirmation, while a "reset" code
    // goes to any known account. The reply is built outside this test, so it does not show whether
    // a code was sent.
    if (const FakeAccount* a = s.find(email);
        a != nullptr && (purpose == "reset" || !a->email_verified)) {
      s.send_code(email, purpose);
    }
    return Reply::json(200, "{}");
  };
}

Reply reset_password(State& s, const LoggedRequest& request) {
  auto given = texts(request, std::to_array({"email", "code", "newPassword"}));
  if (!given) return refusal("AUTH_VALIDATION_FAILED");
  const auto& [email, code, new_password] = *given;
  FakeAccount* a = s.find(email);
  // An unknown address is answered like a wrong code. The null test must come first, so that
  // use_code runs only for an existing account.
  if (a == nullptr || !s.use_code(email, "reset", code)) return refusal("AUTH_CODE_INVALID");
  a->password = new_password;
  // The code was sent to this address, so using it proves the mailbox as well and no separate
  // confirmation is needed.
  a->email_verified = true;
  return s.code_answer(*a);
}

// Exchanges a refresh token for a new pair within the same session. Each token works once:
// presenting it again finds it revoked and gives AUTH_REFRESH_INVALID.
Reply refresh(State& s, const LoggedRequest& request) {
  ++s.refresh_calls;
  auto given = texts(request, std::to_array({"refreshToken"}));
  if (!given) return refusal("AUTH_VALIDATION_FAILED");
  auto issued = std::ranges::find(s.refresh_tokens, (*given)[0], &IssuedRefreshToken::token);
  if (issued == s.refresh_tokens.end() || issued->revoked) return refusal("AUTH_REFRESH_INVALID");
  FakeAccount* a = s.find_id(issued->user_id);
  if (a == nullptr) return refusal("AUTH_REFRESH_INVALID");
  // The account state is tested before the token is revoked, so a refused account keeps a token
  // that works again once the state changes back.
  if (auto refused = s.state_refusal(*a)) return *refused;
  issued->revoked = true;
  const std::string session = issued->session_id;  // `issued` moves when a token is added
  return Reply::json(200, s.session_json(*a, s.issue(*a, session)).dump());
}

// Needs a valid access token; the refresh token is not read. Other sessions of the same account
// carry on, because tokens are matched by session id and not by user.
Reply logout(State& s, const LoggedRequest& request) {
  ++s.logout_calls;
  auto bearer = s.bearer(request);
  if (!bearer) return bearer.error();
  // The token's session ends: its refresh tokens are revoked, its access tokens refused.
  for (IssuedRefreshToken& t : s.refresh_tokens) {
    if (t.session_id == bearer->session) t.revoked = true;
  }
  s.ended_sessions.push_back(bearer->session);
  return Reply::json(204, "");
}

// Needs no bearer token, since a name can be checked before registering. A taken name is a normal
// 200 answer with a reason, not an error.
Reply check_username(State& s, const LoggedRequest& request) {
  auto it = request.params.find("name");
  if (it == request.params.end()) return refusal("AUTH_VALIDATION_FAILED");
  if (s.name_taken(it->second, nullptr)) {
    return Reply::json(
        200, Json{{"available", false}, {"reason", "That username is already taken."}}.dump());
  }
  return Reply::json(200, R"({"available":true})");
}

// me, policy and POST username: a signed-in account that is not deactivated.
std::expected<FakeAccount*, Reply> active_bearer(State& s, const LoggedRequest& request) {
  auto bearer = s.bearer(request);
  if (!bearer) return std::unexpected(bearer.error());
  // The consent and deletion handlers call s.bearer directly instead, so a deactivated account is
  // shut out of the username change, its profile and the policy but can still see and cancel its
  // deletion.
  if (bearer->account->deletion) return std::unexpected(deactivated(*bearer->account->deletion));
  return bearer->account;
}

Reply set_username(State& s, const LoggedRequest& request) {
  auto account = active_bearer(s, request);
  if (!account) return account.error();
  auto given = texts(request, std::to_array({"username"}));
  if (!given || (*given)[0].empty()) return refusal("AUTH_VALIDATION_FAILED");
  const std::string& name = (*given)[0];
  // The account itself is left out of the comparison, so sending the present name again succeeds.
  if (s.name_taken(name, *account)) return refusal("AUTH_DISPLAY_NAME_TAKEN");
  (*account)->display_name = name;
  return Reply::json(200, account_json(**account).dump());
}

Reply me(State& s, const LoggedRequest& request) {
  auto account = active_bearer(s, request);
  if (!account) return account.error();
  return Reply::json(200, account_json(**account).dump());
}

// Sends the configured JSON text as it stands; the account only decides whether it may be read.
Reply policy(State& s, const LoggedRequest& request) {
  auto account = active_bearer(s, request);
  if (!account) return account.error();
  return Reply::json(200, s.options.policy_body);
}

// Serves GET and POST with one handler. A POST records the consent and then falls through to the
// GET answer, so the launcher gets the new state in one round trip. With the feature switched off,
// the 404 comes before the token is looked at.
Reply consent(State& s, const LoggedRequest& request) {
  if (!s.options.consent_supported) return Reply::error(404, "NOT_FOUND");
  auto bearer = s.bearer(request);
  if (!bearer) return bearer.error();
  FakeAccount* account = bearer->account;
  if (request.method == "POST") {
    auto body = body_object(request);
    if (!body) return refusal("AUTH_VALIDATION_FAILED");
    if (auto refused = s.consent_refusal(*body)) return *refused;
    account->consent = State::consent_record(*body);
  }
  return Reply::json(200, s.consent_json(*account).dump());
}

// Serves GET, POST and DELETE, which all end in the same answer. A POST schedules the deletion,
// and a repeated one starts the hold anew. A DELETE with nothing scheduled changes nothing and
// answers with a null request.
Reply deletion(State& s, const LoggedRequest& request) {
  if (!s.options.deletion_supported) return Reply::error(404, "NOT_FOUND");
  auto bearer = s.bearer(request);
  if (!bearer) return bearer.error();
  FakeAccount& a = *bearer->account;
  if (request.method == "POST") {
    auto given = texts(request, std::to_array({"confirmUsername"}));
    if (!given) return refusal("AUTH_VALIDATION_FAILED");
    // The typed name must equal the display name exactly; an account without a name is confirmed
    // by an empty string.
    if ((*given)[0] != a.display_name) return refusal("DELETION_CONFIRMATION_MISMATCH");
    const std::int64_t now = now_seconds();
    // Adds the hold in seconds: 30 days are 30 * 86400 = 2592000. Widening to 64 bits before
    // multiplying matters because a 32-bit product would overflow above 24855 days.
    a.deletion = DeletionOnRecord{rfc3339(now),
                                  rfc3339(now + std::int64_t{s.options.hold_days} * 86'400), false};
  } else if (request.method == "DELETE" && a.deletion) {
    // The expired state is a stored flag, not worked out from the dates, so a test can set it
    // through update_account without moving the clock.
    if (a.deletion->hold_expired) return refusal("DELETION_HOLD_EXPIRED");
    a.deletion.reset();
  }
  return Reply::json(200, s.deletion_json(a).dump());
}

// Needs no bearer token, so the status can be read before signing in.
Reply status(State& s, const LoggedRequest&) {
  return Reply::json(200, s.options.status_body);
}

// Runs a route under the store's lock, with its fault switch applied.
RouteHandler route(const std::shared_ptr<State>& state, std::string method, std::string path,
                   Handler handler) {
  // Captures the shared state, which keeps the store alive for the life of the route. The lock is
  // held for the whole handler, so requests to the store run one at a time and each sees a
  // consistent state.
  return [state, key = std::make_pair(std::move(method), std::move(path)),
          handler = std::move(handler)](const LoggedRequest& request) {
    std::lock_guard lock(state->mutex);
    std::optional<Fault> fault;
    if (auto it = state->faults.find(key); it != state->faults.end()) {
      // A one-off fault is used up by the request that meets it. With two queued and an `always`
      // set, the first two requests take the queued ones and the third gets `always`.
      if (!it->second.once.empty()) {
        fault = it->second.once.front();
        it->second.once.erase(it->second.once.begin());
      } else {
        fault = it->second.always;
      }
    }
    // The html and error faults replace the handler, so the store stays as it was: a refresh token
    // sent with such a request can still be used.
    if (fault && fault->kind == Fault::Kind::html) return Reply::html(fault->status);
    if (fault && fault->kind == Fault::Kind::error) {
      // This code needs the scheduled date in its error object, which the plain error reply does
      // not fill in, so a 30-day hold starting now is made up. The account itself is not
      // deactivated.
      if (fault->code == "ACCOUNT_DEACTIVATED") {
        const std::int64_t now = now_seconds();
        return deactivated({rfc3339(now), rfc3339(now + 30 * 86'400), false});
      }
      return Reply::error(fault->status, fault->code);
    }
    Reply reply = handler(*state, request);
    // Slow and truncated faults act after the handler, so its changes stand even if the client
    // never reads the reply: a truncated refresh has already replaced the token. The delay is only
    // noted on the reply; nothing waits here while the lock is held.
    if (fault && fault->kind == Fault::Kind::slow) reply.delay = fault->delay;
    if (fault && fault->kind == Fault::Kind::truncated) reply.truncate_body = true;
    return reply;
  };
}

}  // namespace

Fault Fault::slow(std::chrono::milliseconds delay) {
  return Fault{Kind::slow, delay, 0, {}};
}
Fault Fault::html(int status) {
  return Fault{Kind::html, {}, status, {}};
}
Fault Fault::truncated() {
  return Fault{Kind::truncated, {}, 0, {}};
}
Fault Fault::error(std::string code) {
  // The status is looked up before the code is moved into the fault.
  const int status = FakeAccounts::error_status(code);
  return Fault{Kind::error, {}, status, std::move(code)};
}
Fault Fault::error(int status, std::string code) {
  return Fault{Kind::error, {}, status, std::move(code)};
}

// The statuses shared by the handlers and the one-argument Fault::error. Adding a code here
// changes the answer wherever refusal() names it; until then it gets 400.
const std::vector<std::pair<std::string, int>>& FakeAccounts::error_statuses() {
  static const std::vector<std::pair<std::string, int>> table = {
      {"ACCOUNT_DEACTIVATED", 403},
      {"AUTH_ACCOUNT_BANNED", 403},
      {"AUTH_ACCOUNT_DISABLED", 403},
      {"AUTH_APPROVAL_PENDING", 403},
      {"AUTH_APPROVAL_REJECTED", 403},
      {"AUTH_CODE_INVALID", 400},
      {"AUTH_DISCORD_ACCOUNT_HAS_LINK", 409},
      {"AUTH_DISCORD_ALREADY_LINKED", 409},
      {"AUTH_DISCORD_NOT_LINKED", 409},
      {"AUTH_DISCORD_ONLY_LOGIN", 409},
      {"AUTH_DISPLAY_NAME_TAKEN", 409},
      {"AUTH_EMAIL_TAKEN", 409},
      {"AUTH_EMAIL_UNAVAILABLE", 503},
      {"AUTH_EMAIL_UNVERIFIED", 403},
      {"AUTH_GOOGLE_ACCOUNT_HAS_LINK", 409},
      {"AUTH_GOOGLE_ALREADY_LINKED", 409},
      {"AUTH_GOOGLE_CANCELLED", 400},
      {"AUTH_GOOGLE_EMAIL_UNVERIFIED", 400},
      {"AUTH_GOOGLE_NOT_CONFIGURED", 503},
      {"AUTH_GOOGLE_NOT_LINKED", 409},
      {"AUTH_GOOGLE_ONLY_LOGIN", 409},
      {"AUTH_INVALID_CREDENTIALS", 401},
      {"AUTH_RATE_LIMITED", 429},
      {"AUTH_REFRESH_INVALID", 401},
      {"AUTH_TESTER_REQUIRED", 403},
      {"AUTH_UNAUTHORIZED", 401},
      {"AUTH_UNLINK_PASSWORD_INVALID", 401},
      {"AUTH_USERNAME_REQUIRED", 403},
      {"AUTH_VALIDATION_FAILED", 400},
      {"CONSENT_AGE_REQUIRED", 400},
      {"CONSENT_REQUIRED", 403},
      {"DELETION_CONFIRMATION_MISMATCH", 400},
      {"DELETION_HOLD_EXPIRED", 410},
      {"GAME_BUILD_UNSUPPORTED", 403},
      {"LEGAL_VERSION_OUTDATED", 409},
      {"OFFICIAL_PLAY_UNAVAILABLE", 503},
  };
  return table;
}

int FakeAccounts::error_status(std::string_view code) {
  for (const auto& [known, status] : error_statuses()) {
    if (known == code) return status;
  }
  return 400;
}

FakeAccounts::FakeAccounts() : FakeAccounts(Options{}) {}

// Each store gets its own random key, so a token from one store is refused by another unless the
// key came across in a saved state.
FakeAccounts::FakeAccounts(Options options) : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
  if (RAND_bytes(state_->signing_key.data(), static_cast<int>(state_->signing_key.size())) != 1) {
    throw std::runtime_error("fake accounts: no signing key");
  }
}

// Builds a table of handlers over the same store, so calling it again gives more entrances to the
// same accounts, not a fresh copy.
RouteTable FakeAccounts::routes() const {
  const std::string p(kPrefix);
  RouteTable table;
  const auto add = [&](const char* method, std::string path, Handler handler) {
    // `method` and `path` are used both for the table entry and for the fault key, which keeps the
    // two in step.
    table.push_back({method, path, route(state_, method, path, std::move(handler))});
  };
  add("POST", p + "/auth/login", login);
  add("POST", p + "/auth/register", register_account);
  add("POST", p + "/auth/email/verify", verify_email);
  add("POST", p + "/auth/email/resend", send_code_route("verify"));
  add("POST", p + "/auth/password/forgot", send_code_route("reset"));
  add("POST", p + "/auth/password/reset", reset_password);
  add("POST", p + "/auth/refresh", refresh);
  add("POST", p + "/auth/logout", logout);
  add("GET", p + "/username", check_username);
  add("POST", p + "/username", set_username);
  add("GET", p + "/me", me);
  add("GET", p + "/policy", policy);
  add("GET", p + "/status", status);
  for (const char* method : {"GET", "POST"}) add(method, p + "/account/consent", consent);
  for (const char* method : {"GET", "POST", "DELETE"})
    add(method, p + "/account/deletion", deletion);
  return table;
}

std::string FakeAccounts::add_account(FakeAccount account) {
  std::lock_guard lock(state_->mutex);
  return state_->add(std::move(account));
}

// Returns a copy, so changing it does not touch the store; update_account is the way to do that.
std::optional<FakeAccount> FakeAccounts::account(std::string_view email) const {
  std::lock_guard lock(state_->mutex);
  const FakeAccount* a = state_->find(email);
  return a ? std::optional<FakeAccount>(*a) : std::nullopt;
}

// Runs the change under the lock, so requests see it whole or not at all. The callback must not
// call back into this FakeAccounts, which would lock the mutex twice. An unknown address throws,
// so a mistyped one does not pass unnoticed.
void FakeAccounts::update_account(std::string_view email,
                                  const std::function<void(FakeAccount&)>& change) {
  std::lock_guard lock(state_->mutex);
  FakeAccount* a = state_->find(email);
  if (a == nullptr) throw std::invalid_argument("fake accounts: no account " + std::string(email));
  change(*a);
}

// Starts a new session directly, without a password or a look at the account state, so a test can
// hold tokens for an account the login route would refuse.
IssuedSession FakeAccounts::sign_in(std::string_view email) {
  std::lock_guard lock(state_->mutex);
  FakeAccount* a = state_->find(email);
  if (a == nullptr) throw std::invalid_argument("fake accounts: no account " + std::string(email));
  return state_->issue(*a, random_hex(8));
}

// Lets routes defined elsewhere apply the same bearer rule. It returns a copy of the address,
// since a pointer into the store would not be protected once the lock is released.
std::expected<std::string, Reply> FakeAccounts::bearer_email(const LoggedRequest& request) {
  std::lock_guard lock(state_->mutex);
  auto bearer = state_->bearer(request);
  if (!bearer) return std::unexpected(bearer.error());
  return bearer->account->email;
}

// Starts a session and wraps it in the same answer as login, for sign-ins where something other
// than the password named the account.
Reply FakeAccounts::session_reply(std::string_view email) {
  std::lock_guard lock(state_->mutex);
  FakeAccount* a = state_->find(email);
  if (a == nullptr) throw std::invalid_argument("fake accounts: no account " + std::string(email));
  return Reply::json(200, state_->session_json(*a, state_->issue(*a, random_hex(8))).dump());
}

std::string FakeAccounts::account_body(std::string_view email) {
  std::lock_guard lock(state_->mutex);
  FakeAccount* a = state_->find(email);
  if (a == nullptr) throw std::invalid_argument("fake accounts: no account " + std::string(email));
  return account_json(*a).dump();
}

// Returns the first match in the order the accounts were added. The predicate runs under the lock,
// so it must judge by the account it is given and not call FakeAccounts methods.
std::optional<std::string> FakeAccounts::find_email(
    const std::function<bool(const FakeAccount&)>& match) {
  std::lock_guard lock(state_->mutex);
  for (const FakeAccount& a : state_->accounts)
    if (match(a)) return a.email;
  return std::nullopt;
}

std::string FakeAccounts::mail_code(std::string_view email, std::string_view purpose) {
  std::lock_guard lock(state_->mutex);
  return state_->send_code(email, purpose);
}

bool FakeAccounts::use_code(std::string_view email, std::string_view purpose,
                            std::string_view code) {
  std::lock_guard lock(state_->mutex);
  return state_->use_code(email, purpose, code);
}

// Makes a signed token with times chosen by the caller, under a new session that has no refresh
// token. With an `exp` in the past the signature still holds, but bearer() refuses it.
std::string FakeAccounts::access_token(std::string_view email, std::int64_t iat, std::int64_t exp) {
  std::lock_guard lock(state_->mutex);
  FakeAccount* a = state_->find(email);
  if (a == nullptr) throw std::invalid_argument("fake accounts: no account " + std::string(email));
  return state_->jwt(*a, random_hex(8), iat, exp);
}

// Ends all access tokens issued so far without touching the sessions. Tokens stamped 0 are refused
// once the generation is 1, while refresh tokens still work and bring new ones stamped 1.
void FakeAccounts::expire_access_tokens() {
  std::lock_guard lock(state_->mutex);
  ++state_->token_generation;
}

// A copy of the codes in the order they were sent, used ones included. Sending only appends, so a
// caller can remember how many it has seen and read on from there.
std::vector<SentCode> FakeAccounts::sent_codes() const {
  std::lock_guard lock(state_->mutex);
  return state_->codes;
}

// Searches from the newest code and skips used ones, so it gives none after the code was accepted.
std::optional<std::string> FakeAccounts::last_code(std::string_view email,
                                                   std::string_view purpose) const {
  std::lock_guard lock(state_->mutex);
  for (auto it = state_->codes.rbegin(); it != state_->codes.rend(); ++it) {
    if (it->email == email && it->purpose == purpose && !it->used) return it->code;
  }
  return std::nullopt;
}

std::vector<IssuedRefreshToken> FakeAccounts::refresh_tokens() const {
  std::lock_guard lock(state_->mutex);
  return state_->refresh_tokens;
}

bool FakeAccounts::refresh_token_active(std::string_view token) const {
  std::lock_guard lock(state_->mutex);
  return std::ranges::any_of(state_->refresh_tokens, [&](const IssuedRefreshToken& t) {
    return t.token == token && !t.revoked;
  });
}

int FakeAccounts::refresh_calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->refresh_calls;
}

int FakeAccounts::logout_calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->logout_calls;
}

// Queues a fault for one request; repeated calls line up and are applied in that order.
void FakeAccounts::fail_next(std::string method, std::string path, Fault fault) {
  std::lock_guard lock(state_->mutex);
  state_->faults[{std::move(method), std::move(path)}].once.push_back(std::move(fault));
}

// Replaces an earlier lasting fault of the route. It stays until clear_faults, and queued one-off
// faults still go first.
void FakeAccounts::fail_always(std::string method, std::string path, Fault fault) {
  std::lock_guard lock(state_->mutex);
  state_->faults[{std::move(method), std::move(path)}].always = std::move(fault);
}

void FakeAccounts::clear_faults() {
  std::lock_guard lock(state_->mutex);
  state_->faults.clear();
}

namespace {

Json optional_json(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

std::optional<std::string> optional_text(const Json& value) {
  return value.is_null() ? std::nullopt : std::optional<std::string>(value.get<std::string>());
}

}  // namespace

// Writes the store as JSON. restore_state reads the same member names with at(), so a name added
// or changed here must change there too. Used codes and revoked tokens are kept, so they stay
// refused after a restart. Options, faults and the call counters are not saved.
std::string FakeAccounts::saved_state() const {
  std::lock_guard lock(state_->mutex);
  const State& st = *state_;
  Json accounts = Json::array();
  for (const FakeAccount& a : st.accounts) {
    Json consent = nullptr;
    if (a.consent) {
      consent = {{"termsVersion", a.consent->terms_version},
                 {"privacyVersion", a.consent->privacy_version},
                 {"ageConfirmed", a.consent->age_confirmed},
                 {"acceptedAt", a.consent->accepted_at}};
    }
    Json deletion = nullptr;
    if (a.deletion) {
      deletion = {{"requestedAt", a.deletion->requested_at},
                  {"scheduledFor", a.deletion->scheduled_for},
                  {"holdExpired", a.deletion->hold_expired}};
    }
    accounts.push_back({{"email", a.email},
                        {"password", a.password},
                        {"displayName", a.display_name},
                        {"emailVerified", a.email_verified},
                        {"status", a.status},
                        {"approvalStatus", a.approval_status},
                        {"discordUsername", optional_json(a.discord_username)},
                        {"googleEmail", optional_json(a.google_email)},
                        {"consent", consent},
                        {"deletion", deletion},
                        {"userId", a.user_id}});
  }
  Json codes = Json::array();
  for (const SentCode& c : st.codes) {
    codes.push_back(
        {{"email", c.email}, {"purpose", c.purpose}, {"code", c.code}, {"used", c.used}});
  }
  Json tokens = Json::array();
  for (const IssuedRefreshToken& t : st.refresh_tokens) {
    tokens.push_back({{"token", t.token},
                      {"userId", t.user_id},
                      {"sessionId", t.session_id},
                      {"revoked", t.revoked}});
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string key;
  // Writes the key as two hex digits per byte, high half first: byte 0x3f becomes "3f". The 32
  // bytes give 64 characters.
  for (unsigned char b : st.signing_key) {
    key += digits[b >> 4];
    key += digits[b & 15];
  }
  return Json{{"signingKey", key},
              {"accounts", accounts},
              {"codes", codes},
              {"refreshTokens", tokens},
              {"endedSessions", st.ended_sessions},
              {"tokenGeneration", st.token_generation},
              {"nextUser", st.next_user}}
      .dump(2);
}

// Reads everything into a separate State first and takes the lock only to put it in place. A
// missing member or a wrong type throws before that, leaving the present store whole.
void FakeAccounts::restore_state(std::string_view saved) {
  const Json j = Json::parse(saved);  // throws on a damaged file: better than a silent reset
  State restored;
  const std::string key = j.at("signingKey").get<std::string>();
  // The loop below reads exactly two digits for each key byte, so the length has to be right
  // first: 64 characters for 32 bytes.
  if (key.size() != 2 * restored.signing_key.size()) {
    throw std::invalid_argument("fake accounts: saved signing key has the wrong size");
  }
  for (std::size_t i = 0; i < restored.signing_key.size(); ++i) {
    // Byte i comes from characters 2i and 2i + 1, so byte 1 is read from characters 2 and 3.
    restored.signing_key[i] =
        static_cast<unsigned char>(std::stoi(key.substr(2 * i, 2), nullptr, 16));
  }
  for (const Json& a : j.at("accounts")) {
    FakeAccount account{.email = a.at("email").get<std::string>(),
                        .password = a.at("password").get<std::string>(),
                        .display_name = a.at("displayName").get<std::string>(),
                        .email_verified = a.at("emailVerified").get<bool>(),
                        .status = a.at("status").get<std::string>(),
                        .approval_status = a.at("approvalStatus").get<std::string>(),
                        .discord_username = optional_text(a.at("discordUsername")),
                        .google_email = optional_text(a.at("googleEmail")),
                        .user_id = a.at("userId").get<std::string>()};
    if (const Json& c = a.at("consent"); !c.is_null()) {
      account.consent = ConsentOnRecord{
          c.at("termsVersion").get<std::string>(), c.at("privacyVersion").get<std::string>(),
          c.at("ageConfirmed").get<bool>(), c.at("acceptedAt").get<std::string>()};
    }
    if (const Json& d = a.at("deletion"); !d.is_null()) {
      account.deletion = DeletionOnRecord{d.at("requestedAt").get<std::string>(),
                                          d.at("scheduledFor").get<std::string>(),
                                          d.at("holdExpired").get<bool>()};
    }
    restored.accounts.push_back(std::move(account));
  }
  for (const Json& c : j.at("codes")) {
    restored.codes.push_back({c.at("email").get<std::string>(), c.at("purpose").get<std::string>(),
                              c.at("code").get<std::string>(), c.at("used").get<bool>()});
  }
  for (const Json& t : j.at("refreshTokens")) {
    restored.refresh_tokens.push_back(
        {t.at("token").get<std::string>(), t.at("userId").get<std::string>(),
         t.at("sessionId").get<std::string>(), t.at("revoked").get<bool>()});
  }
  restored.ended_sessions = j.at("endedSessions").get<std::vector<std::string>>();
  restored.token_generation = j.at("tokenGeneration").get<std::int64_t>();
  restored.next_user = j.at("nextUser").get<int>();

  std::lock_guard lock(state_->mutex);
  // Fields are replaced one by one because the live mutex must stay in place, and so that options,
  // planned faults and call counters keep their present values. Pointers to accounts taken earlier
  // are no longer valid after this.
  State& st = *state_;
  st.signing_key = restored.signing_key;
  st.accounts = std::move(restored.accounts);
  st.codes = std::move(restored.codes);
  st.refresh_tokens = std::move(restored.refresh_tokens);
  st.ended_sessions = std::move(restored.ended_sessions);
  st.token_generation = restored.token_generation;
  st.next_user = restored.next_user;
}

}  // namespace ql::testing
