// Sign-in commands: password, e-mail code and provider sign-in, sessions, the server's sign-in
// options and the hand-off before the launcher restarts for its update.
#include <optional>
#include <string>
#include <tuple>

#include "commands/command_table.hpp"
#include "commands/lost_sentences.hpp"
#include "commands/shared_args.hpp"

namespace ql::commands {
namespace {

// The consent that comes with a registration on the official server.
struct NativeConsentInput : ObjectRecord<NativeConsentInput> {
  static constexpr std::string_view kTypeName = "NativeConsentInput";
};

struct CodeArgs {
  std::string code;
  static constexpr auto fields() { return std::tuple{arg("code", &CodeArgs::code)}; }
};

struct EmailArgs {
  std::optional<std::string> server_id;
  std::string email;
  static constexpr auto fields() {
    return std::tuple{arg("serverId", &EmailArgs::server_id), arg("email", &EmailArgs::email)};
  }
};

struct LoginArgs {
  std::optional<std::string> server_id;
  std::string email;
  std::string password;
  static constexpr auto fields() {
    return std::tuple{arg("serverId", &LoginArgs::server_id), arg("email", &LoginArgs::email),
                      arg("password", &LoginArgs::password)};
  }
};

struct RegisterArgs {
  std::optional<std::string> server_id;
  std::string email;
  std::string password;
  std::optional<NativeConsentInput> consent;
  std::optional<std::string> display_name;
  static constexpr auto fields() {
    return std::tuple{arg("serverId", &RegisterArgs::server_id), arg("email", &RegisterArgs::email),
                      arg("password", &RegisterArgs::password),
                      arg("consent", &RegisterArgs::consent),
                      arg("displayName", &RegisterArgs::display_name)};
  }
};

struct ResetPasswordArgs {
  std::optional<std::string> server_id;
  std::string email;
  std::string code;
  std::string new_password;
  static constexpr auto fields() {
    return std::tuple{arg("serverId", &ResetPasswordArgs::server_id),
                      arg("email", &ResetPasswordArgs::email),
                      arg("code", &ResetPasswordArgs::code),
                      arg("newPassword", &ResetPasswordArgs::new_password)};
  }
};

struct VerifyEmailArgs {
  std::optional<std::string> server_id;
  std::string email;
  std::string password;
  std::string code;
  static constexpr auto fields() {
    return std::tuple{
        arg("serverId", &VerifyEmailArgs::server_id), arg("email", &VerifyEmailArgs::email),
        arg("password", &VerifyEmailArgs::password), arg("code", &VerifyEmailArgs::code)};
  }
};

}  // namespace

void register_auth_commands(Registry& r) {
  using enum Owner;
  r.add(sync_command("native_cancel_google", accounts));
  r.add(async_command<CodeArgs>("native_discord_complete", accounts, kAuthLost));
  r.add(async_command<ServerScopeArgs>("native_forget_session", accounts, kAuthLost));
  r.add(async_command<EmailArgs>("native_forgot_password", accounts, kAuthLost));
  r.add(async_command<ServerScopeArgs>("native_get_server_status", accounts, kAuthLost));
  r.add(async_command<GoogleCallbackArgs>("native_google_complete", accounts, kAuthLost));
  r.add(async_command<LoginArgs>("native_login", accounts, kAuthLost));
  r.add(async_command<ServerScopeArgs>("native_logout", accounts, kAuthLost));
  r.add(async_command("native_official_play", accounts, kAuthLost));
  r.add(async_command<RegisterArgs>("native_register", accounts, kAuthLost));
  r.add(async_command<EmailArgs>("native_resend_email_code", accounts, kAuthLost));
  r.add(async_command<ResetPasswordArgs>("native_reset_password", accounts, kAuthLost));
  r.add(async_command<ServerScopeArgs>("native_restore_session", accounts, kAuthLost));
  r.add(async_command("native_sign_in_providers", accounts, kAuthLost));
  r.add(async_command("native_start_discord_login", accounts, kAuthLost));
  r.add(async_command("native_start_google_login", accounts, kAuthLost));
  r.add(async_command<VerifyEmailArgs>("native_verify_email", accounts, kAuthLost));
  r.add(async_command("prepare_launcher_handoff", accounts, kAuthLost));
}

}  // namespace ql::commands
