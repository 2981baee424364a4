// Password sign-in and account creation on the selected server. A sign-in commits the session
// (generation advanced, refresh token saved, access token cached); a registration never signs in:
// it discards the server's saved session and reports whether the address must be confirmed.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "auth/account_records.hpp"
#include "auth/consent_input.hpp"
#include "auth/sessions.hpp"
#include "backend/target.hpp"

namespace ql::auth {

inline constexpr std::string_view kConsentMissing =
    "Accept the Terms of Use and the Privacy Policy to create an account.";

[[nodiscard]] std::expected<NativeAccount, std::string> password_sign_in(
    Sessions& sessions, const backend::BackendTarget& target, std::uint64_t generation,
    std::string_view accept_language, const std::string& email, const std::string& password);

struct PendingRegistration {
  NativeAccount account;
  bool verification_required = false;
};
std::optional<PendingRegistration> read_pending_registration(std::string_view body);
// {"account", "verificationRequired"}.
backend::OrderedJson write_pending_registration(const PendingRegistration& registration);

struct Registration {
  std::string email;
  std::string password;
  std::optional<std::string> display_name;
  // The unchecked consent of the call: {termsVersion, privacyVersion, ageConfirmed}.
  std::optional<ConsentInput> consent;
};

// The consent is checked (official server) or dropped (local server) before anything is sent.
[[nodiscard]] std::expected<PendingRegistration, std::string> register_account(
    Sessions& sessions, const backend::BackendTarget& target, std::uint64_t generation,
    std::string_view accept_language, const Registration& registration);

}  // namespace ql::auth
