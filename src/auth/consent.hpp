// The official account's consent to the legal documents: the backend's status, read and
// accepted through authorised requests. Nothing of it is kept locally.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "auth/consent_input.hpp"
#include "auth/sessions.hpp"
#include "backend/strict_json.hpp"
#include "backend/target.hpp"

namespace ql::auth {

struct LegalRequirements {
  std::string terms_version;
  std::string privacy_version;
  std::uint32_t minimum_age = 0;
  bool operator==(const LegalRequirements&) const = default;
};

struct ConsentRecord {
  std::string terms_version;
  std::string privacy_version;
  bool age_confirmed = false;  // absent: false
  std::string accepted_at;     // as the backend wrote it; absent: empty
  bool operator==(const ConsentRecord&) const = default;
};

struct ConsentStatusView {
  bool supported = false;
  std::optional<LegalRequirements> required{};
  std::optional<ConsentRecord> accepted{};
  bool up_to_date = true;
  bool operator==(const ConsentStatusView&) const = default;
};

// The view of a backend without a consent service: the gate lets the player through.
inline constexpr ConsentStatusView consent_not_supported() {
  return {};
}

// The backend's answer {"required", "accepted" (absent or null: none), "upToDate"} as a supported
// view; none when it does not read.
std::optional<ConsentStatusView> read_consent_body(std::string_view body);

// {"supported", "required", "accepted", "upToDate"}.
backend::OrderedJson encode_consent_status(const ConsentStatusView& view);

inline constexpr std::string_view kConsentFallback = "Couldn't read your Terms of Use status.";
inline constexpr std::string_view kConsentUpdateLauncher =
    "Update the launcher to read and accept the current Terms of Use and Privacy Policy, then try "
    "again.";

// GET <base>/launcher/v1/account/consent without an input, POST with it as the body.
[[nodiscard]] std::expected<ConsentStatusView, std::string> consent_request(
    Sessions& sessions, const backend::BackendTarget& target,
    const std::optional<ConsentInput>& input);

}  // namespace ql::auth
