// Account commands: legal consent, deletion, username, policy, and linking or unlinking the
// external sign-in providers.
#include <optional>
#include <string>
#include <tuple>

#include "auth/consent.hpp"
#include "auth/deletion.hpp"
#include "auth/discord_sign_in.hpp"
#include "auth/google_sign_in.hpp"
#include "auth/legal_requests.hpp"
#include "auth/service_status.hpp"
#include "auth/unlink.hpp"
#include "auth/username.hpp"
#include "commands/account_job.hpp"
#include "commands/command_table.hpp"
#include "commands/lost_sentences.hpp"
#include "commands/provider_job.hpp"
#include "commands/shared_args.hpp"
#include "core/ui_locale.hpp"

namespace ql::commands {
namespace {

// fields() ties each JSON argument name to the member it fills; the other argument structs here
// follow the same pattern. An optional member may be missing from the call.
struct AcceptConsentArgs {
  std::optional<std::string> server_id;
  std::string terms_version;
  std::string privacy_version;
  bool age_confirmed = false;
  static constexpr auto fields() {
    return std::tuple{arg("serverId", &AcceptConsentArgs::server_id),
                      arg("termsVersion", &AcceptConsentArgs::terms_version),
                      arg("privacyVersion", &AcceptConsentArgs::privacy_version),
                      arg("ageConfirmed", &AcceptConsentArgs::age_confirmed)};
  }
};

struct CheckUsernameArgs {
  std::optional<std::string> server_id;
  std::string name;
  static constexpr auto fields() {
    return std::tuple{arg("serverId", &CheckUsernameArgs::server_id),
                      arg("name", &CheckUsernameArgs::name)};
  }
};

// Unlinking is confirmed with the e-mailed code or the password.
struct ConfirmUnlinkArgs {
  // Both are optional at this level, so a call with neither still reads; auth::unlink_confirmation
  // decides whether they will do.
  std::optional<std::string> code;
  std::optional<std::string> password;
  static constexpr auto fields() {
    return std::tuple{arg("code", &ConfirmUnlinkArgs::code),
                      arg("password", &ConfirmUnlinkArgs::password)};
  }
};

struct RequestDeletionArgs {
  std::optional<std::string> server_id;
  std::string confirm_username;
  static constexpr auto fields() {
    return std::tuple{arg("serverId", &RequestDeletionArgs::server_id),
                      arg("confirmUsername", &RequestDeletionArgs::confirm_username)};
  }
};

struct SetUsernameArgs {
  std::optional<std::string> server_id;
  std::string username;
  static constexpr auto fields() {
    return std::tuple{arg("serverId", &SetUsernameArgs::server_id),
                      arg("username", &SetUsernameArgs::username)};
  }
};

// The pattern of the server commands here: run_server_job gets a way to settle the server and a
// job, and the job receives the accounts state and the resolved target. The job's explicit Reply
// return type lets its error and its JSON value leave through the same lambda.
asio::awaitable<Reply> native_get_policy(Context context, ServerScopeArgs args) {
  return run_server_job(
      context, warned_server(context, args.server_id),
      [](auth::AccountsState& accounts, const backend::BackendTarget& target) -> Reply {
        auto policy = auth::fetch_account_policy(accounts.sessions(), target);
        if (!policy) return fail(std::move(policy.error()));
        return nlohmann::json(backend::to_json(*policy));
      });
}

// Shared by the commands that end with an updated account, so username, refresh, link and unlink
// calls all answer in the same shape.
[[nodiscard]] Reply account_reply(std::expected<auth::NativeAccount, std::string> account) {
  if (!account) return fail(std::move(account.error()));
  return nlohmann::json(auth::write_native_account(*account));
}

// This function is no coroutine: it builds the awaitable and returns, which ends the life of args.
// The job therefore captures its own copy; a reference would dangle by the time the job runs.
asio::awaitable<Reply> native_check_username(Context context, CheckUsernameArgs args) {
  return run_server_job(
      context, warned_server(context, args.server_id),
      [args](auth::AccountsState& accounts, const backend::BackendTarget& target) -> Reply {
        auto check = auth::check_username(accounts.sessions(), target, args.name);
        if (!check) return fail(std::move(check.error()));
        return nlohmann::json(auth::write_username_check(*check));
      });
}

// No return type is spelled out on the job, since account_reply already gives a Reply for both
// outcomes.
asio::awaitable<Reply> native_set_username(Context context, SetUsernameArgs args) {
  return run_server_job(
      context, warned_server(context, args.server_id),
      [args](auth::AccountsState& accounts, const backend::BackendTarget& target) {
        return account_reply(auth::set_username(accounts.sessions(), target, args.username));
      });
}

// Nothing is captured, because the server id is used up before the job is built and the job needs
// only what it is handed.
asio::awaitable<Reply> native_refresh_account(Context context, ServerScopeArgs args) {
  return run_server_job(context, warned_server(context, args.server_id),
                        [](auth::AccountsState& accounts, const backend::BackendTarget& target) {
                          return account_reply(auth::refresh_account(accounts.sessions(), target));
                        });
}

// Returns a callable, so nothing is checked until it is run. The callable owns both the
// environment and the id: view(id) looks into the captured string, which must outlive the caller's
// arguments. The consent and deletion commands use this in place of warned_server.
auto official_legal_server(const Context& context, std::optional<std::string> id) {
  return [env = servers_env(context), id = std::move(id)] {
    return auth::require_official_legal_server(env, view(id));
  };
}

// Reading and accepting consent both end here, so the caller gets the same status form from
// either.
[[nodiscard]] Reply consent_reply(std::expected<auth::ConsentStatusView, std::string> status) {
  if (!status) return fail(std::move(status.error()));
  return nlohmann::json(auth::encode_consent_status(*status));
}

// Passing no input asks for the present status; native_accept_consent calls the same function with
// validated input to record consent.
asio::awaitable<Reply> native_consent_status(Context context, ServerScopeArgs args) {
  return run_server_job(
      context, official_legal_server(context, args.server_id),
      [](auth::AccountsState& accounts, const backend::BackendTarget& target) {
        return consent_reply(auth::consent_request(accounts.sessions(), target, std::nullopt));
      });
}

// The versions are checked after the server and before anything is sent.
asio::awaitable<Reply> native_accept_consent(Context context, AcceptConsentArgs args) {
  return run_server_job(
      context, official_legal_server(context, args.server_id),
      [args](auth::AccountsState& accounts, const backend::BackendTarget& target) -> Reply {
        auto input = auth::validate_consent_input(args.terms_version, args.privacy_version,
                                                  args.age_confirmed);
        // Leaves with the validation error before consent_request is reached.
        if (!input) return fail(std::move(input.error()));
        return consent_reply(auth::consent_request(accounts.sessions(), target, *input));
      });
}

// One body for the three deletion commands, told apart by the method: get reads the status, post
// asks for deletion and del cancels it. The name to confirm accompanies post alone, and each of
// the three answers with the resulting status.
asio::awaitable<Reply> deletion_command(Context context, std::optional<std::string> server_id,
                                        backend::Method method,
                                        std::optional<std::string> confirm_username) {
  // The id moves into the server callable and the name into the job, so neither depends on this
  // function's parameters after it returns.
  return run_server_job(
      context, official_legal_server(context, std::move(server_id)),
      [method, confirm_username = std::move(confirm_username)](
          auth::AccountsState& accounts, const backend::BackendTarget& target) -> Reply {
        auto status = auth::deletion_request(accounts.sessions(), target, method, confirm_username);
        if (!status) return fail(std::move(status.error()));
        return nlohmann::json(auth::encode_deletion_status(*status));
      });
}

asio::awaitable<Reply> native_deletion_status(Context context, ServerScopeArgs args) {
  return deletion_command(context, std::move(args.server_id), backend::Method::get, std::nullopt);
}

// The typed username is passed on as it stands; no comparison is made at this level.
asio::awaitable<Reply> native_request_deletion(Context context, RequestDeletionArgs args) {
  return deletion_command(context, std::move(args.server_id), backend::Method::post,
                          std::move(args.confirm_username));
}

asio::awaitable<Reply> native_cancel_deletion(Context context, ServerScopeArgs args) {
  return deletion_command(context, std::move(args.server_id), backend::Method::del, std::nullopt);
}

// ---- Linking and unlinking Google and Discord (always the official server) ---------------

asio::awaitable<Reply> native_start_google_link(Context context, NoArgs) {
  // Copied into a string of its own, so the job does not depend on the locale state when it runs.
  // The link flow is chosen by GoogleFlow::link.
  std::string locale(context.core.state().ui_locale.get());
  return run_provider_start(context, [locale](auth::ProviderFlows& flows) {
    return auth::start_google_flow(flows, auth::GoogleFlow::link, locale);
  });
}

// Second half of the Google link: the code and state from the callback go to the same provider
// flows that the start command used, and the linked account comes back.
asio::awaitable<Reply> native_complete_google_link(Context context, GoogleCallbackArgs args) {
  return run_provider_job(context, [args](auth::ProviderFlows& flows) {
    return account_reply(auth::complete_google_link(flows.sessions(), {args.code, args.state}));
  });
}

// The Discord start needs nothing beyond the flows, so the function itself serves as the job and
// no locale is captured.
asio::awaitable<Reply> native_start_discord_link(Context context, NoArgs) {
  return run_provider_start(context, &auth::start_discord_link);
}

// Only the pointer is captured. It must name an object that outlives the job, as the
// namespace-level constants passed by the callers below do.
asio::awaitable<Reply> start_unlink(Context context, const auth::UnlinkProvider* provider) {
  // Worked out before the job is built, so the request uses the language in force when the command
  // was called.
  std::string language = core::accept_language(context.core.state().ui_locale);
  return run_account_job(context, [provider, language](auth::AccountsState& accounts) -> Reply {
    auto started = auth::start_provider_unlink(accounts.sessions(), *provider, language);
    if (!started) return fail(std::move(started.error()));
    return nlohmann::json(auth::encode_unlink_start_reply(*started));
  });
}

// The confirmation is read before any other work: without one nothing is sent.
asio::awaitable<Reply> confirm_unlink(Context context, const auth::UnlinkProvider* provider,
                                      ConfirmUnlinkArgs args) {
  // Unlike its neighbours this function is a coroutine, so this check runs once the command is
  // awaited. args is taken by value and lives in the coroutine frame until then.
  auto confirmation = auth::unlink_confirmation(args.code, args.password);
  if (!confirmation) co_return fail(std::move(confirmation.error()));
  // The checked confirmation moves into the job, which no longer needs args. An asio awaitable can
  // be moved but not copied and is awaited as an rvalue, hence the std::move on the named job
  // below.
  auto job = run_account_job(
      context, [provider, confirmation = *std::move(confirmation)](auth::AccountsState& accounts) {
        return account_reply(
            auth::confirm_provider_unlink(accounts.sessions(), *provider, confirmation));
      });
  co_return co_await std::move(job);
}

// The four unlink commands differ only in the provider constant they pass; start takes no
// arguments, while confirm hands on the code or password.
asio::awaitable<Reply> native_start_google_unlink(Context context, NoArgs) {
  return start_unlink(context, &auth::kGoogleUnlink);
}
asio::awaitable<Reply> native_start_discord_unlink(Context context, NoArgs) {
  return start_unlink(context, &auth::kDiscordUnlink);
}
asio::awaitable<Reply> native_confirm_google_unlink(Context context, ConfirmUnlinkArgs args) {
  return confirm_unlink(context, &auth::kGoogleUnlink, std::move(args));
}
asio::awaitable<Reply> native_confirm_discord_unlink(Context context, ConfirmUnlinkArgs args) {
  return confirm_unlink(context, &auth::kDiscordUnlink, std::move(args));
}

}  // namespace

// Adds each account command to the registry under the name it is called by, all with the accounts
// owner and the kAuthLost sentence. The template argument names the struct that the call's
// arguments are read into and must match the handler's second parameter. A new command needs both
// its handler above and an entry here; the entries are in alphabetical order.
void register_account_commands(Registry& r) {
  using enum Owner;
  r.add(async_command<AcceptConsentArgs>("native_accept_consent", accounts, kAuthLost,
                                         native_accept_consent));
  r.add(async_command<ServerScopeArgs>("native_cancel_deletion", accounts, kAuthLost,
                                       native_cancel_deletion));
  r.add(async_command<CheckUsernameArgs>("native_check_username", accounts, kAuthLost,
                                         native_check_username));
  // GoogleCallbackArgs is not defined among the structs above; it comes from the included headers,
  // as ServerScopeArgs does.
  r.add(async_command<GoogleCallbackArgs>("native_complete_google_link", accounts, kAuthLost,
                                          native_complete_google_link));
  r.add(async_command<ConfirmUnlinkArgs>("native_confirm_discord_unlink", accounts, kAuthLost,
                                         native_confirm_discord_unlink));
  r.add(async_command<ConfirmUnlinkArgs>("native_confirm_google_unlink", accounts, kAuthLost,
                                         native_confirm_google_unlink));
  r.add(async_command<ServerScopeArgs>("native_consent_status", accounts, kAuthLost,
                                       native_consent_status));
  r.add(async_command<ServerScopeArgs>("native_deletion_status", accounts, kAuthLost,
                                       native_deletion_status));
  r.add(
      async_command<ServerScopeArgs>("native_get_policy", accounts, kAuthLost, native_get_policy));
  r.add(async_command<ServerScopeArgs>("native_refresh_account", accounts, kAuthLost,
                                       native_refresh_account));
  r.add(async_command<RequestDeletionArgs>("native_request_deletion", accounts, kAuthLost,
                                           native_request_deletion));
  r.add(async_command<SetUsernameArgs>("native_set_username", accounts, kAuthLost,
                                       native_set_username));
  // Commands whose handler takes NoArgs are added without a template argument.
  r.add(async_command("native_start_discord_link", accounts, kAuthLost, native_start_discord_link));
  r.add(async_command("native_start_discord_unlink", accounts, kAuthLost,
                      native_start_discord_unlink));
  r.add(async_command("native_start_google_link", accounts, kAuthLost, native_start_google_link));
  r.add(
      async_command("native_start_google_unlink", accounts, kAuthLost, native_start_google_unlink));
}

}  // namespace ql::commands
