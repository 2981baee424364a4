// E-mail codes of official accounts: confirming the address (which signs the player in, or
// reports that approval is pending), asking for a new code or a password-reset code, and setting
// a new password with a code. A local server keeps its own accounts and is refused before
// anything is sent.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "auth/account_records.hpp"
#include "auth/sessions.hpp"
#include "backend/target.hpp"
#include "servers/servers_state.hpp"

namespace ql::auth {

inline constexpr std::string_view kEmailCodesOfficialOnly =
    "Email codes and password resets belong to Velmora Games accounts. This server keeps its own "
    "accounts.";

// The selected server (see servers::load_selected_server) when it is the official one.
[[nodiscard]] std::expected<backend::BackendTarget, std::string> require_official_email_server(
    const servers::ServersEnv& servers, std::optional<std::string_view> server_id);

struct EmailCodeResult {
  bool approval_required = false;
  NativeAccount account;
};
// {"approvalRequired", "account"}.
backend::OrderedJson write_email_code_result(const EmailCodeResult& result);

[[nodiscard]] std::expected<EmailCodeResult, std::string> verify_email_code(
    Sessions& sessions, const backend::BackendTarget& target, std::uint64_t generation,
    const std::string& email, const std::string& password, const std::string& code);

[[nodiscard]] std::expected<EmailCodeResult, std::string> reset_password(
    Sessions& sessions, const backend::BackendTarget& target, std::uint64_t generation,
    const std::string& email, const std::string& code, const std::string& new_password);

// A new confirmation code ("/launcher/v1/auth/email/resend") or a reset code
// ("/launcher/v1/auth/password/forgot"); the answer's body is not read.
[[nodiscard]] std::expected<void, std::string> post_email_request(
    Sessions& sessions, const backend::BackendTarget& target, std::string_view path,
    std::string_view accept_language, const std::string& email, std::string_view fallback);

}  // namespace ql::auth
