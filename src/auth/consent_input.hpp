// The player's acceptance of the legal documents that ship with the launcher: checked before it
// is sent with a registration or an acceptance.
#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "backend/strict_json.hpp"

namespace ql::auth {

struct ConsentInput {
  std::string terms_version;
  std::string privacy_version;
  bool age_confirmed = true;
  bool operator==(const ConsentInput&) const = default;
};

inline constexpr std::string_view kLegalDocumentsInvalid =
    "The launcher's legal documents are not valid. Update the launcher.";
inline constexpr std::string_view kAgeNotConfirmed =
    "Confirm that you are old enough to create an account.";

// Versions are 1 to 32 characters from A-Z, a-z, 0-9, "." and "-" (checked first); the age must
// be confirmed.
[[nodiscard]] std::expected<ConsentInput, std::string> validate_consent_input(
    std::string_view terms_version, std::string_view privacy_version, bool age_confirmed);

// {"termsVersion", "privacyVersion", "ageConfirmed": true}.
backend::OrderedJson write_consent_input(const ConsentInput& input);

}  // namespace ql::auth
