/*
 * Signs in or registers with an e-mail address and a password by posting to the given server and
 * reading its answer strictly. Both calls carry the caller's generation through to their last
 * session step, where password_sign_in commits the new session and register_account discards the
 * current one. Any earlier failure returns an error sentence before that step is reached.
 */
#include "auth/email_sign_in.hpp"

#include "auth/account_requests.hpp"
#include "backend/calls.hpp"

namespace ql::auth {

using backend::OrderedJson;

std::expected<NativeAccount, std::string> password_sign_in(
    Sessions& sessions, const backend::BackendTarget& target, std::uint64_t generation,
    std::string_view accept_language, const std::string& email, const std::string& password) {
  const OrderedJson body{{"email", email},
                         {"password", password},
                         {"deviceId", kDeviceId},
                         {"deviceName", kDeviceName}};
  auto sent = post_account_json(sessions, target, "/launcher/v1/auth/login", body, accept_language);
  if (!sent) return std::unexpected(std::move(sent.error()));
  note_send_failure(*sent, "[auth login error] ");
  auto session =
      backend::read_answer<NativeSession>(*sent,
                                          {.not_sent = backend::cant_reach_server(target),
                                           .fallback = "Sign-in failed.",
                                           .invalid = backend::kInvalidAccountAnswer},
                                          read_native_session);
  if (!session) return std::unexpected(std::move(session.error()));
  // Reached only with a completely read session. The generation is passed on as the caller gave
  // it, so it should be read before this call and not refreshed during it.
  return sessions.commit_session(target, generation, *session);
}

// A missing or null verificationRequired counts as false, but a missing account, or one that
// native_account_from_json rejects, makes the whole body unreadable.
std::optional<PendingRegistration> read_pending_registration(std::string_view body) {
  return backend::read_strict(
      body, [](const backend::Json& value) -> std::optional<PendingRegistration> {
        backend::RecordReader r(value);
        const backend::Json* account = r.object("account");
        const bool verification =
            r.boolean_or("verificationRequired", false, backend::NullMeans::absent);
        if (!r.ok() || account == nullptr) return std::nullopt;
        auto read = native_account_from_json(*account);
        if (!read) return std::nullopt;
        return PendingRegistration{*std::move(read), verification};
      });
}

OrderedJson write_pending_registration(const PendingRegistration& registration) {
  return {{"account", write_native_account(registration.account)},
          {"verificationRequired", registration.verification_required}};
}

std::expected<PendingRegistration, std::string> register_account(
    Sessions& sessions, const backend::BackendTarget& target, std::uint64_t generation,
    std::string_view accept_language, const Registration& registration) {
  // Created as an explicit object because its first key is conditional: without a display name,
  // displayName is left out instead of being sent as null.
  OrderedJson body = OrderedJson::object();
  if (registration.display_name) body["displayName"] = *registration.display_name;
  body["email"] = registration.email;
  body["password"] = registration.password;
  body["deviceId"] = kDeviceId;
  body["deviceName"] = kDeviceName;
  // The body carries what validate_consent_input returned, not the raw input. For a server that is
  // not official even malformed consent is no error, because it is never looked at.
  if (target.is_official()) {
    if (!registration.consent) return std::unexpected(std::string(kConsentMissing));
    const ConsentInput& given = *registration.consent;
    auto consent =
        validate_consent_input(given.terms_version, given.privacy_version, given.age_confirmed);
    if (!consent) return std::unexpected(std::move(consent.error()));
    body["consent"] = write_consent_input(*consent);
  }

  auto sent =
      post_account_json(sessions, target, "/launcher/v1/auth/register", body, accept_language);
  if (!sent) return std::unexpected(std::move(sent.error()));
  note_send_failure(*sent, "[auth register error] ");
  auto pending =
      backend::read_answer<PendingRegistration>(*sent,
                                                {.not_sent = backend::cant_reach_server(target),
                                                 .fallback = "Registration failed.",
                                                 .invalid = backend::kInvalidAccountAnswer},
                                                read_pending_registration);
  if (!pending) return std::unexpected(std::move(pending.error()));
  // Placed after the answer has been read, so a refused registration does not discard the saved
  // session. If the discard itself fails, the caller gets an error although the server has already
  // accepted the registration, and calling again would post it a second time.
  if (auto discarded = sessions.discard_session_if_current(target, generation); !discarded) {
    return std::unexpected(std::move(discarded.error()));
  }
  // E-mail codes exist on the official server only.
  if (!target.is_official()) pending->verification_required = false;
  return pending;
}

}  // namespace ql::auth
