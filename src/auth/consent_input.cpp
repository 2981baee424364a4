/*
 * Checks the document versions and the age confirmation, and writes an accepted input as the JSON
 * that is sent.
 */
#include "auth/consent_input.hpp"

#include <algorithm>

namespace ql::auth {
namespace {

bool is_document_version(std::string_view text) {
  const auto allowed = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-';
  };
  // The separate test for empty text is needed because all_of holds for an empty range. "2024-1.0"
  // passes; "v_1" and a text of 33 characters do not.
  return !text.empty() && text.size() <= 32 && std::ranges::all_of(text, allowed);
}

}  // namespace

std::expected<ConsentInput, std::string> validate_consent_input(std::string_view terms_version,
                                                                std::string_view privacy_version,
                                                                bool age_confirmed) {
  if (!is_document_version(terms_version) || !is_document_version(privacy_version)) {
    return std::unexpected(std::string(kLegalDocumentsInvalid));
  }
  if (!age_confirmed) return std::unexpected(std::string(kAgeNotConfirmed));
  return ConsentInput{std::string(terms_version), std::string(privacy_version), true};
}

// ageConfirmed is written as a constant and not taken from the input, so pass only an input that
// validate_consent_input has accepted.
backend::OrderedJson write_consent_input(const ConsentInput& input) {
  return {{"termsVersion", input.terms_version},
          {"privacyVersion", input.privacy_version},
          {"ageConfirmed", true}};
}

}  // namespace ql::auth
