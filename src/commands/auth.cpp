// Sign-in commands: password, e-mail code and provider sign-in, sessions, the server's sign-in
// options and the hand-off before the launcher restarts for its update.
#include <optional>
#include <string>
#include <tuple>

#include <variant>

#include <fmt/format.h>

#include "auth/discord_sign_in.hpp"
#include "auth/email_codes.hpp"
#include "auth/email_sign_in.hpp"
#include "auth/google_sign_in.hpp"
#include "auth/service_status.hpp"
#include "auth/sign_out.hpp"
#include "commands/account_job.hpp"
#include "commands/command_table.hpp"
#include "commands/lost_sentences.hpp"
#include "commands/provider_job.hpp"
#include "commands/shared_args.hpp"
#include "core/json_args.hpp"
#include "core/ui_locale.hpp"
#include "servers/selected_server.hpp"

namespace ql::commands {
namespace {

// The consent that comes with a registration on the official server: an object with the two
// document versions and the age confirmation, each of its JSON type. The versions' rules are
// checked by the registration itself (and only on the official server).
struct NativeConsentInput {
  // Ends up in ArgSpec::record and is handed to read_json_object. Together with read below it
  // satisfies the Record concept, which is what lets RegisterArgs hold this type as an argument.
  static constexpr std::string_view kTypeName = "NativeConsentInput";
  auth::ConsentInput input;

  // Takes the members in the order terms, privacy, age and ends at the first failure. For
  // native_register, a consent of `{"termsVersion": "1"}` passes the first read and then gives
  // "missing field `privacyVersion`", which read_field turns into "invalid args `consent` for
  // command `native_register`: missing field `privacyVersion`".
  static std::expected<NativeConsentInput, std::string> read(const nlohmann::json& json) {
    auto object = core::read_json_object(json, kTypeName);
    if (!object) return std::unexpected(std::move(object.error()));
    // A null pointer means the key is absent. A key that holds JSON null gives a real pointer and
    // goes on to the type reader. The pointers lead into `object`, so it must stay unchanged until
    // the last read is done.
    const auto member = [&object](std::string_view key) -> const nlohmann::json* {
      auto it = object->find(key);
      return it == object->end() ? nullptr : &*it;
    };
    const auto missing = [](std::string_view key) {
      return std::unexpected(fmt::format("missing field `{}`", key));
    };
    const nlohmann::json* terms = member("termsVersion");
    const nlohmann::json* privacy = member("privacyVersion");
    const nlohmann::json* age = member("ageConfirmed");
    // Each presence check sits right before its own read, although the lookups are all done by
    // now. That way a wrongly typed termsVersion is reported ahead of an absent privacyVersion.
    if (terms == nullptr) return missing("termsVersion");
    auto terms_text = core::read_json_string(*terms);
    if (!terms_text) return std::unexpected(std::move(terms_text.error()));
    if (privacy == nullptr) return missing("privacyVersion");
    auto privacy_text = core::read_json_string(*privacy);
    if (!privacy_text) return std::unexpected(std::move(privacy_text.error()));
    if (age == nullptr) return missing("ageConfirmed");
    auto confirmed = core::read_json_boolean(*age);
    if (!confirmed) return std::unexpected(std::move(confirmed.error()));
    NativeConsentInput record;
    // Reached only after all three members passed, so a half-filled record never leaves this
    // function.
    record.input = auth::ConsentInput{.terms_version = *std::move(terms_text),
                                      .privacy_version = *std::move(privacy_text),
                                      .age_confirmed = *confirmed};
    return record;
  }
};

// No server id here: the command that takes this struct works on the provider flows and resolves
// no server from its arguments.
struct CodeArgs {
  std::string code;
  static constexpr auto fields() { return std::tuple{arg("code", &CodeArgs::code)}; }
};

// An absent or null serverId leaves server_id empty, and the resolver then gets nullopt in place
// of an id. The email is required, and its absence stops the command before any job starts.
struct EmailArgs {
  std::optional<std::string> server_id;
  std::string email;
  static constexpr auto fields() {
    return std::tuple{arg("serverId", &EmailArgs::server_id), arg("email", &EmailArgs::email)};
  }
};

// With an empty JSON object, serverId passes as absent and reading stops at the next key: "invalid
// args `email` for command `native_login`: command native_login missing required key email". The
// missing password is not mentioned.
struct LoginArgs {
  std::optional<std::string> server_id;
  std::string email;
  std::string password;
  static constexpr auto fields() {
    return std::tuple{arg("serverId", &LoginArgs::server_id), arg("email", &LoginArgs::email),
                      arg("password", &LoginArgs::password)};
  }
};

// An absent or null consent passes the reading and stays empty, but a consent of `{}` is refused
// for its missing termsVersion. Password comes before consent in the order, so a missing password
// is reported first.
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

// The quoted keys are the page's spelling and part of its contract with these commands. The C++
// members can be renamed freely, the keys only together with the page.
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

// Has the same shape as selected_server and warned_server, so run_server_job can take any of the
// three. The environment and id are held by value because the resolver runs later, inside the job,
// when the calling function has already returned.
auto official_email_server(const Context& context, std::optional<std::string> id) {
  return [env = servers_env(context), id = std::move(id)] {
    return auth::require_official_email_server(env, view(id));
  };
}

// native_restore_session uses this instead of reply_of, because its result may also hold no
// account and write_reply has no overload for an optional.
nlohmann::json account_reply(const auth::NativeAccount& account) {
  return nlohmann::json(auth::write_native_account(account));
}

// The revoke of a signed-out session, on the blocking-task pool; nobody waits for it.
asio::awaitable<void> revoke_in_background(core::TaskRuntime* runtime,
                                           auth::AccountsState* accounts, auth::RevokeJob job) {
  // The pool hands results back as an optional, as await_account_job shows, and there is no
  // optional of void, hence the empty monostate. `accounts` is a bare pointer, so the state must
  // outlive this task, which can still be running after the logout command has answered.
  auto work = [accounts, job = std::move(job)] {
    auth::revoke_launcher_session(accounts->sessions(), job);
    return std::monostate{};
  };
  // The awaited result is dropped, so a revoke that fails or is lost changes nothing in the reply
  // the page got.
  auto awaitable = runtime->blocking(std::move(work));
  (void)co_await std::move(awaitable);
}

// Three outcomes reach the page: a failure text, JSON null when there is no account to restore, or
// the account itself.
asio::awaitable<Reply> native_restore_session(Context context, ServerScopeArgs args) {
  return run_server_job(
      context, warned_server(context, args.server_id),
      [args](auth::AccountsState& accounts, const backend::BackendTarget& target) -> Reply {
        auto account = auth::restore_session(accounts.sessions(), target);
        if (!account) return fail(std::move(account.error()));
        // The outer layer, tested above, is the failure; this inner one tells whether an account
        // was found. Dereferencing twice below depends on both checks.
        if (!*account) return nullptr;
        return account_reply(**account);
      });
}

// Resolves with selected_server rather than warned_server: the acknowledgement of a local server
// is looked at inside the job and only decides the revoke flag, so it does not refuse the
// sign-out.
asio::awaitable<Reply> native_logout(Context context, ServerScopeArgs args) {
  core::TaskRuntime* runtime = &context.core.tasks();
  // Copied here and captured by value, since the job needs it after this function has returned.
  const servers::ServersEnv env = servers_env(context);
  return run_server_job(context, selected_server(context, args.server_id),
                        [args, runtime, env](auth::AccountsState& accounts,
                                             const backend::BackendTarget& target) -> Reply {
                          // The official server makes this true without asking for an
                          // acknowledgement. For another server it is true only if that server's
                          // key was acknowledged, so an unacknowledged one is signed out with
                          // revoke set to false.
                          const bool revoke =
                              target.is_official() ||
                              servers::local_server_acknowledged(env, target.server_key());
                          auto signed_out = auth::sign_out(accounts.sessions(), target, revoke);
                          if (!signed_out) return fail(std::move(signed_out.error()));
                          // A successful sign-out may come without a revoke job, and then nothing
                          // is spawned. The job is passed by value because `signed_out` is gone
                          // when this lambda returns, while the spawned coroutine lives on in its
                          // own frame.
                          if (*signed_out)
                            runtime->spawn(revoke_in_background(runtime, &accounts, **signed_out));
                          return nullptr;
                        });
}

// Unlike native_logout, this command starts no background revoke; it reports only whether
// forget_session succeeded.
asio::awaitable<Reply> native_forget_session(Context context, ServerScopeArgs args) {
  return run_server_job(
      context, selected_server(context, args.server_id),
      [args](auth::AccountsState& accounts, const backend::BackendTarget& target) -> Reply {
        if (auto forgotten = auth::forget_session(accounts.sessions(), target); !forgotten) {
          return fail(std::move(forgotten.error()));
        }
        return nullptr;
      });
}

// One write_reply overload per result type lets reply_of serve the sign-in, registration, code and
// status commands alike. A new result type needs its own overload here.
backend::OrderedJson write_reply(const auth::NativeAccount& account) {
  return auth::write_native_account(account);
}
backend::OrderedJson write_reply(const auth::PendingRegistration& registration) {
  return auth::write_pending_registration(registration);
}
backend::OrderedJson write_reply(const auth::EmailCodeResult& result) {
  return auth::write_email_code_result(result);
}
backend::OrderedJson write_reply(const backend::NativeServerStatus& status) {
  return backend::to_json(status);
}

// Keep the write_reply overloads above this template. The result types live in the auth and
// backend namespaces, so argument-dependent lookup at instantiation would not find an overload
// declared further down in this one.
template <class Result>
[[nodiscard]] Reply reply_of(std::expected<Result, std::string> result) {
  if (!result) return fail(std::move(result.error()));
  // Plain nlohmann::json sorts object keys by name, so the order in which a writer added them does
  // not carry over into the reply.
  return nlohmann::json(write_reply(*result));
}

// This is an ordinary function that returns an awaitable, not a coroutine itself. Its body runs at
// the call, and the job starts only once the awaitable is awaited.
asio::awaitable<Reply> native_login(Context context, LoginArgs args) {
  // Read before the job is built and captured as a string, so the pool thread does not touch the
  // shared UI state. A locale change after this point does not affect the running sign-in.
  std::string language = core::accept_language(context.core.state().ui_locale);
  return run_server_job(context, warned_server(context, args.server_id),
                        [args, language](auth::AccountsState& accounts,
                                         const backend::BackendTarget& target) -> Reply {
                          auto& sessions = accounts.sessions();
                          // Read before the sign-in begins and passed along, so the call works
                          // with the generation from its start and not with one that changed while
                          // it ran. The registration, verification and reset commands keep the
                          // same order.
                          const auto generation =
                              sessions.read_session_generation(target.server_key());
                          return reply_of(auth::password_sign_in(
                              sessions, target, generation, language, args.email, args.password));
                        });
}

// Resolves the server as native_login does, so a refusal by the resolver comes before the session
// generation is read or a registration is built.
asio::awaitable<Reply> native_register(Context context, RegisterArgs args) {
  std::string language = core::accept_language(context.core.state().ui_locale);
  return run_server_job(context, warned_server(context, args.server_id),
                        [args, language](auth::AccountsState& accounts,
                                         const backend::BackendTarget& target) -> Reply {
                          auto& sessions = accounts.sessions();
                          const auto generation =
                              sessions.read_session_generation(target.server_key());
                          auth::Registration registration{.email = args.email,
                                                          .password = args.password,
                                                          .display_name = args.display_name,
                                                          .consent = std::nullopt};
                          // An absent consent is passed on as nullopt and not refused here,
                          // because register_account decides whether the server needs one. When
                          // present, only the inner ConsentInput is handed over; the record around
                          // it exists for argument reading.
                          if (args.consent) registration.consent = args.consent->input;
                          return reply_of(auth::register_account(sessions, target, generation,
                                                                 language, registration));
                        });
}

// The official_email_server resolver runs first, so when it refuses the server, the code and
// password are not passed on.
asio::awaitable<Reply> native_verify_email(Context context, VerifyEmailArgs args) {
  return run_server_job(
      context, official_email_server(context, args.server_id),
      [args](auth::AccountsState& accounts, const backend::BackendTarget& target) -> Reply {
        auto& sessions = accounts.sessions();
        const auto generation = sessions.read_session_generation(target.server_key());
        return reply_of(auth::verify_email_code(sessions, target, generation, args.email,
                                                args.password, args.code));
      });
}

// Takes the e-mailed code together with the new password in one call. The result goes through
// reply_of, so its type must be one that write_reply covers.
asio::awaitable<Reply> native_reset_password(Context context, ResetPasswordArgs args) {
  return run_server_job(
      context, official_email_server(context, args.server_id),
      [args](auth::AccountsState& accounts, const backend::BackendTarget& target) -> Reply {
        auto& sessions = accounts.sessions();
        const auto generation = sessions.read_session_generation(target.server_key());
        return reply_of(auth::reset_password(sessions, target, generation, args.email, args.code,
                                             args.new_password));
      });
}

// Asks for an e-mailed code; the answer's body is not read.
asio::awaitable<Reply> email_request(Context context, EmailArgs args, std::string_view path,
                                     std::string_view fallback) {
  std::string language = core::accept_language(context.core.state().ui_locale);
  // `path` and `fallback` are captured as views, not copies. Both callers pass string literals,
  // which last for the whole program; a view of a temporary string would dangle by the time the
  // job runs.
  return run_server_job(
      context, official_email_server(context, args.server_id),
      [args, language, path, fallback](auth::AccountsState& accounts,
                                       const backend::BackendTarget& target) -> Reply {
        auto sent = auth::post_email_request(accounts.sessions(), target, path, language,
                                             args.email, fallback);
        // Success carries nothing for the page, so the answer is null and only a failure has text.
        if (!sent) return fail(std::move(sent.error()));
        return nullptr;
      });
}

asio::awaitable<Reply> native_resend_email_code(Context context, EmailArgs args) {
  return email_request(context, std::move(args), "/launcher/v1/auth/email/resend",
                       "Couldn't send a new code.");
}

asio::awaitable<Reply> native_forgot_password(Context context, EmailArgs args) {
  return email_request(context, std::move(args), "/launcher/v1/auth/password/forgot",
                       "Couldn't send a code.");
}

// Replies with the whole status of the resolved server, while official_status below picks out one
// part of the official server's.
asio::awaitable<Reply> native_get_server_status(Context context, ServerScopeArgs args) {
  return run_server_job(context, warned_server(context, args.server_id),
                        [](auth::AccountsState& accounts, const backend::BackendTarget& target) {
                          return reply_of(auth::check_service_health(accounts.sessions(), target));
                        });
}

// The official server's status, whichever server is selected.
template <class Pick>
asio::awaitable<Reply> official_status(Context context, Pick pick) {
  // Goes through run_account_job because the target is fixed: no server is resolved, so no
  // resolver can refuse the command. `pick` runs only on a successful status and must return a
  // type that backend::to_json accepts.
  return run_account_job(context, [pick](auth::AccountsState& accounts) -> Reply {
    auto status =
        auth::check_service_health(accounts.sessions(), backend::BackendTarget::official());
    if (!status) return fail(std::move(status.error()));
    return nlohmann::json(backend::to_json(pick(*status)));
  });
}

asio::awaitable<Reply> native_sign_in_providers(Context context, NoArgs) {
  return official_status(context, [](const backend::NativeServerStatus& status) {
    // A status without this part gives a default-built NativeSignInProviders, so the page gets an
    // object and neither null nor a failure.
    return status.sign_in.value_or(backend::NativeSignInProviders{});
  });
}

// Makes its own health check even if native_sign_in_providers has just made one; the two commands
// share no result.
asio::awaitable<Reply> native_official_play(Context context, NoArgs) {
  return official_status(context, [](const backend::NativeServerStatus& status) {
    return status.official_play.value_or(backend::NativeOfficialPlay{});
  });
}

asio::awaitable<Reply> prepare_launcher_handoff(Context context, NoArgs) {
  return run_account_job(context, [](auth::AccountsState& accounts) -> Reply {
    // The auth:: prefix matters, since the command has the same name. The reply is sent after this
    // call returns, so a page that awaits the command knows the preparation has ended.
    auth::prepare_launcher_handoff(accounts.sessions());
    return nullptr;
  });
}

// ---- Google and Discord sign-in ----------------------------------------------------------

asio::awaitable<Reply> native_start_google_login(Context context, NoArgs) {
  // Makes an owned copy before the job is built, as the sign-in commands do with the language. The
  // flow gets the locale itself here, not the text made by accept_language.
  std::string locale(context.core.state().ui_locale.get());
  return run_provider_start(context, [locale](auth::ProviderFlows& flows) {
    return auth::start_google_flow(flows, auth::GoogleFlow::sign_in, locale);
  });
}

asio::awaitable<Reply> native_google_complete(Context context, GoogleCallbackArgs args) {
  // Needs only the sessions held by the flows, together with the callback's code and state. The
  // Discord completion below takes the flows object itself and a code alone.
  return run_provider_job(context, [args](auth::ProviderFlows& flows) {
    return reply_of(auth::complete_google_sign_in(flows.sessions(), {args.code, args.state}));
  });
}

// Ends the waiting Google listener on the caller's thread.
Reply native_cancel_google(const Context& context, const NoArgs&) {
  // Runs directly and not as a pool job, so a cancel does not have to wait for a free pool thread.
  // The answer is null whatever cancel found.
  context.accounts.providers().google().cancel();
  return nullptr;
}

asio::awaitable<Reply> native_start_discord_login(Context context, NoArgs) {
  // The function is passed as it is because it needs nothing from the context. Google's start
  // wraps its call in a lambda to carry the flow kind and the locale.
  return run_provider_start(context, &auth::start_discord_sign_in);
}

asio::awaitable<Reply> native_discord_complete(Context context, CodeArgs args) {
  return run_provider_job(context, [args](auth::ProviderFlows& flows) {
    return reply_of(auth::complete_discord_sign_in(flows, args.code));
  });
}

}  // namespace

// The quoted names are what the page calls, kept in alphabetical order. The type given to
// async_command must be the handler's second parameter, and handlers taking NoArgs leave it out.
// The asynchronous entries also carry kAuthLost; the one synchronous entry has no job that could
// be lost.
void register_auth_commands(Registry& r) {
  using enum Owner;
  r.add(sync_command("native_cancel_google", accounts, native_cancel_google));
  r.add(async_command<CodeArgs>("native_discord_complete", accounts, kAuthLost,
                                native_discord_complete));
  r.add(async_command<ServerScopeArgs>("native_forget_session", accounts, kAuthLost,
                                       native_forget_session));
  r.add(async_command<EmailArgs>("native_forgot_password", accounts, kAuthLost,
                                 native_forgot_password));
  r.add(async_command<ServerScopeArgs>("native_get_server_status", accounts, kAuthLost,
                                       native_get_server_status));
  r.add(async_command<GoogleCallbackArgs>("native_google_complete", accounts, kAuthLost,
                                          native_google_complete));
  r.add(async_command<LoginArgs>("native_login", accounts, kAuthLost, native_login));
  r.add(async_command<ServerScopeArgs>("native_logout", accounts, kAuthLost, native_logout));
  r.add(async_command("native_official_play", accounts, kAuthLost, native_official_play));
  r.add(async_command<RegisterArgs>("native_register", accounts, kAuthLost, native_register));
  r.add(async_command<EmailArgs>("native_resend_email_code", accounts, kAuthLost,
                                 native_resend_email_code));
  r.add(async_command<ResetPasswordArgs>("native_reset_password", accounts, kAuthLost,
                                         native_reset_password));
  r.add(async_command<ServerScopeArgs>("native_restore_session", accounts, kAuthLost,
                                       native_restore_session));
  r.add(async_command("native_sign_in_providers", accounts, kAuthLost, native_sign_in_providers));
  r.add(
      async_command("native_start_discord_login", accounts, kAuthLost, native_start_discord_login));
  r.add(async_command("native_start_google_login", accounts, kAuthLost, native_start_google_login));
  r.add(async_command<VerifyEmailArgs>("native_verify_email", accounts, kAuthLost,
                                       native_verify_email));
  r.add(async_command("prepare_launcher_handoff", accounts, kAuthLost, prepare_launcher_handoff));
}

}  // namespace ql::commands
