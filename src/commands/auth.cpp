// Sign-in commands: password, e-mail code and provider sign-in, sessions, the server's sign-in
// options and the hand-off before the launcher restarts for its update.
#include <optional>
#include <string>
#include <tuple>

#include <variant>

#include "auth/sign_out.hpp"
#include "commands/account_job.hpp"
#include "commands/command_table.hpp"
#include "commands/lost_sentences.hpp"
#include "commands/shared_args.hpp"
#include "servers/selected_server.hpp"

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

std::optional<std::string_view> view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return *text;
}

nlohmann::json account_reply(const auth::NativeAccount& account) {
  return nlohmann::json(auth::write_native_account(account));
}

// The revoke of a signed-out session, on the blocking-task pool; nobody waits for it.
asio::awaitable<void> revoke_in_background(core::TaskRuntime* runtime,
                                           auth::AccountsState* accounts, auth::RevokeJob job) {
  auto work = [accounts, job = std::move(job)] {
    auth::revoke_launcher_session(accounts->sessions(), job);
    return std::monostate{};
  };
  auto awaitable = runtime->blocking(std::move(work));
  (void)co_await std::move(awaitable);
}

asio::awaitable<Reply> native_restore_session(Context context, ServerScopeArgs args) {
  return run_account_job(context, [args](auth::AccountsState& accounts) -> Reply {
    auto target = servers::require_local_server_warning(view(args.server_id));
    if (!target) return fail(std::move(target.error()));
    auto account = auth::restore_session(accounts.sessions(), *target);
    if (!account) return fail(std::move(account.error()));
    if (!*account) return nullptr;
    return account_reply(**account);
  });
}

asio::awaitable<Reply> native_logout(Context context, ServerScopeArgs args) {
  core::TaskRuntime* runtime = &context.runtime;
  return run_account_job(context, [args, runtime](auth::AccountsState& accounts) -> Reply {
    auto target = servers::load_selected_server(view(args.server_id));
    if (!target) return fail(std::move(target.error()));
    const bool revoke =
        target->is_official() || servers::local_server_acknowledged(target->server_key());
    auto signed_out = auth::sign_out(accounts.sessions(), *target, revoke);
    if (!signed_out) return fail(std::move(signed_out.error()));
    if (*signed_out) runtime->spawn(revoke_in_background(runtime, &accounts, **signed_out));
    return nullptr;
  });
}

asio::awaitable<Reply> native_forget_session(Context context, ServerScopeArgs args) {
  return run_account_job(context, [args](auth::AccountsState& accounts) -> Reply {
    auto target = servers::load_selected_server(view(args.server_id));
    if (!target) return fail(std::move(target.error()));
    if (auto forgotten = auth::forget_session(accounts.sessions(), *target); !forgotten) {
      return fail(std::move(forgotten.error()));
    }
    return nullptr;
  });
}

asio::awaitable<Reply> prepare_launcher_handoff(Context context, NoArgs) {
  return run_account_job(context, [](auth::AccountsState& accounts) -> Reply {
    auth::prepare_launcher_handoff(accounts.sessions());
    return nullptr;
  });
}

}  // namespace

void register_auth_commands(Registry& r) {
  using enum Owner;
  r.add(sync_command("native_cancel_google", accounts));
  r.add(async_command<CodeArgs>("native_discord_complete", accounts, kAuthLost));
  r.add(async_command<ServerScopeArgs>("native_forget_session", accounts, kAuthLost,
                                       native_forget_session));
  r.add(async_command<EmailArgs>("native_forgot_password", accounts, kAuthLost));
  r.add(async_command<ServerScopeArgs>("native_get_server_status", accounts, kAuthLost));
  r.add(async_command<GoogleCallbackArgs>("native_google_complete", accounts, kAuthLost));
  r.add(async_command<LoginArgs>("native_login", accounts, kAuthLost));
  r.add(async_command<ServerScopeArgs>("native_logout", accounts, kAuthLost, native_logout));
  r.add(async_command("native_official_play", accounts, kAuthLost));
  r.add(async_command<RegisterArgs>("native_register", accounts, kAuthLost));
  r.add(async_command<EmailArgs>("native_resend_email_code", accounts, kAuthLost));
  r.add(async_command<ResetPasswordArgs>("native_reset_password", accounts, kAuthLost));
  r.add(async_command<ServerScopeArgs>("native_restore_session", accounts, kAuthLost,
                                       native_restore_session));
  r.add(async_command("native_sign_in_providers", accounts, kAuthLost));
  r.add(async_command("native_start_discord_login", accounts, kAuthLost));
  r.add(async_command("native_start_google_login", accounts, kAuthLost));
  r.add(async_command<VerifyEmailArgs>("native_verify_email", accounts, kAuthLost));
  r.add(async_command("prepare_launcher_handoff", accounts, kAuthLost, prepare_launcher_handoff));
}

}  // namespace ql::commands
