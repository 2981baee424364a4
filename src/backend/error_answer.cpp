/*
 * Picks the sentence a player sees for an error answer, trying the most specific source first.
 * error_from_response looks for a deactivation notice, then for an error code, which
 * backend_error_message turns into a table sentence; without a known code it uses the fallback and
 * the status. The two look-ups each parse the body for themselves, and nothing is kept between
 * calls. The code table is constant and its order is checked at compile time, because
 * find_error_code depends on it.
 */
#include "backend/error_answer.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "backend/deactivation.hpp"
#include "backend/strict_json.hpp"
#include "core/sentence_template.hpp"

namespace ql::backend {

namespace {

// The names in braces must match the pairs backend_error_message passes to fill_sentence.
constexpr std::string_view kServerStatusSentence = "{fallback} (server status {status})";

constexpr std::string_view kSessionExpired = "Your session expired. Sign in again.";
constexpr std::string_view kUpdateForTerms =
    "Update the launcher to read and accept the current Terms of Use and Privacy Policy, then "
    "try again.";

// Sorted by code for the binary search below.
constexpr std::array<CodeEntry, 35> kCodes = {{
    {"ACCOUNT_DEACTIVATED", "Your account is deactivated and scheduled for deletion.", false},
    {"AUTH_ACCOUNT_BANNED", "This account has been banned.", false},
    {"AUTH_ACCOUNT_DISABLED", "This account has been disabled.", false},
    {"AUTH_APPROVAL_PENDING", "Your closed-test access request is waiting for approval.", false},
    {"AUTH_APPROVAL_REJECTED", "Your closed-test access request was not approved.", false},
    {"AUTH_CODE_INVALID",
     "That code is wrong or has expired. Check the latest email or resend the code.", true},
    {"AUTH_DISCORD_ACCOUNT_HAS_LINK", "This account already has a Discord account linked.", false},
    {"AUTH_DISCORD_ALREADY_LINKED",
     "That Discord account is already linked to another Velmora Games account.", false},
    {"AUTH_DISCORD_NOT_LINKED",
     "Discord isn't linked to this account, so there is nothing to unlink.", false},
    {"AUTH_DISCORD_ONLY_LOGIN", "Discord is this account's only sign-in, so it can't be unlinked.",
     false},
    {"AUTH_DISPLAY_NAME_TAKEN", "That username is already taken.", false},
    {"AUTH_EMAIL_TAKEN", "That email is already registered.", false},
    {"AUTH_EMAIL_UNAVAILABLE", "Email isn't available on this server right now.", true},
    {"AUTH_EMAIL_UNVERIFIED", "Check your email for the 6-digit code.", true},
    {"AUTH_GOOGLE_ACCOUNT_HAS_LINK", "This account already has a Google account linked.", false},
    {"AUTH_GOOGLE_ALREADY_LINKED",
     "That Google account is already linked to another Velmora Games account.", false},
    {"AUTH_GOOGLE_CANCELLED", "Google sign-in didn't complete. Please try again.", false},
    {"AUTH_GOOGLE_EMAIL_UNVERIFIED", "Google hasn't verified this Google account's email address.",
     false},
    {"AUTH_GOOGLE_NOT_CONFIGURED", "Google sign-in isn't set up on this server yet.", false},
    {"AUTH_GOOGLE_NOT_LINKED",
     "Google isn't linked to this account, so there is nothing to unlink.", false},
    {"AUTH_GOOGLE_ONLY_LOGIN", "This account has no password, so Google can't be unlinked.", false},
    {"AUTH_INVALID_CREDENTIALS", "The email or password is incorrect.", false},
    {"AUTH_RATE_LIMITED", "Too many attempts. Wait a moment and try again.", false},
    {"AUTH_REFRESH_INVALID", kSessionExpired, false},
    {"AUTH_TESTER_REQUIRED", "Tester access is required for this.", false},
    {"AUTH_UNAUTHORIZED", kSessionExpired, false},
    {"AUTH_UNLINK_PASSWORD_INVALID", "The password is incorrect.", true},
    {"AUTH_USERNAME_REQUIRED", "Choose your launcher username before playing.", false},
    {"CONSENT_AGE_REQUIRED",
     "You must meet the minimum age in the Terms of Use to create an account.", false},
    {"CONSENT_REQUIRED", kUpdateForTerms, false},
    {"DELETION_CONFIRMATION_MISMATCH", "Type your username exactly as it is shown to confirm.",
     false},
    {"DELETION_HOLD_EXPIRED", "This account can no longer be restored.", false},
    {"GAME_BUILD_UNSUPPORTED", "This Quellmark installation is not approved. Verify or repair it.",
     false},
    {"LEGAL_VERSION_OUTDATED", kUpdateForTerms, false},
    {"OFFICIAL_PLAY_UNAVAILABLE",
     "The official server is currently unavailable. Join or host a realm.", false},
}};

// A code added in the wrong place stops the build here instead of making look-ups miss. The
// array's size must grow with each entry: a size too large leaves empty codes at the end, which
// also break the order. Equal neighbours would pass, so a repeated code is not caught.
static_assert(std::ranges::is_sorted(kCodes, {}, &CodeEntry::code));

}  // namespace

// The result points into the constant table, so it stays valid for the whole run and is not the
// caller's to free.
const CodeEntry* find_error_code(std::string_view code) {
  auto it = std::ranges::lower_bound(kCodes, code, {}, &CodeEntry::code);
  // lower_bound gives the first code not less than the one asked for, so equality still has to be
  // checked: "AUTH_EMAIL" lands on "AUTH_EMAIL_TAKEN" and gives null. The end test must come
  // first, as a code after the last entry has nothing to compare.
  if (it == kCodes.end() || it->code != code) return nullptr;
  return &*it;
}

std::string format_coded_error(std::string_view code, std::string_view message) {
  return fmt::format("{}: {}", code, message);
}

std::string backend_error_message(long status, std::optional<std::string_view> code,
                                  std::string_view fallback) {
  if (code) {
    if (const CodeEntry* entry = find_error_code(*code)) {
      // AUTH_UNLINK_PASSWORD_INVALID becomes "AUTH_UNLINK_PASSWORD_INVALID: The password is
      // incorrect.", while AUTH_EMAIL_TAKEN gives its sentence alone. Neither form shows the
      // status.
      if (entry->coded) return format_coded_error(entry->code, entry->sentence);
      return std::string(entry->sentence);
    }
  }
  // An unknown code ends here just like an absent one, and its text is not shown.
  return core::fill_sentence(kServerStatusSentence,
                             {{"fallback", fallback}, {"status", std::to_string(status)}});
}

// Unlike read_error_code, this does not look at has_duplicate_member, so a repeated member alone
// does not suppress the notice here.
std::optional<std::string> read_deactivation_notice(std::string_view body) {
  auto document = parse_strict_json(body);
  if (!document) return std::nullopt;
  const Json& value = document->value;
  if (!value.is_object()) return std::nullopt;
  auto error = value.find("error");
  if (error == value.end()) return std::nullopt;
  return account_deactivated_message(*error);
}

std::optional<std::string> read_error_code(std::string_view body) {
  auto document = parse_strict_json(body);
  if (!document || document->has_duplicate_member) return std::nullopt;
  const Json& value = document->value;
  if (!value.is_object()) return std::nullopt;
  auto error = value.find("error");
  if (error == value.end() || !error->is_object()) return std::nullopt;
  auto code = error->find("code");
  if (code == error->end() || !code->is_string()) return std::nullopt;
  return code->get<std::string>();
}

std::string error_from_response(const Response& answer, std::string_view fallback) {
  // A partly received body must not supply a code or a notice, so such an answer falls through to
  // the fallback with its status.
  const std::string_view body = answer.body_complete ? std::string_view(answer.body) : "";
  // Must come before the code look-up: the table also holds ACCOUNT_DEACTIVATED, but its sentence
  // has no deletion day.
  if (auto notice = read_deactivation_notice(body)) return *std::move(notice);
  // Kept in a local because backend_error_message takes only a view of the text.
  auto code = read_error_code(body);
  return backend_error_message(answer.status, code, fallback);
}

}  // namespace ql::backend
