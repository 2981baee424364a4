// Runtime file updates: checking, installing and verifying a channel's runtime files, and why the
// launcher's own update is held back.
#include <string>
#include <tuple>

#include "auth/accounts_state.hpp"
#include "commands/command_table.hpp"
#include "coop/host_sessions.hpp"
#include "launch/game_tracking.hpp"
#include "runtime/runtime_prefetch.hpp"
#include "runtime/runtime_updates.hpp"
#include "runtime/update_hold.hpp"

namespace ql::commands {
namespace {

// These commands begin with their account step, whose sentence covers the whole task.
constexpr std::string_view kAccountStepLost = "The account session task stopped unexpectedly.";

// Shared by the check, install and verify commands. The channel is passed on as sent, without a
// check here.
struct ChannelArgs {
  std::string channel;
  static constexpr auto fields() { return std::tuple{arg("channel", &ChannelArgs::channel)}; }
};

// Absent values are written as null, so the page finds the same six keys in each answer: a status
// without a size gives "size": null. The list becomes an object because each element is a pair
// that starts with a string.
nlohmann::json status_json(const runtime::RuntimeUpdateStatus& status) {
  return {
      {"available", status.available},
      {"version", status.version ? nlohmann::json(*status.version) : nullptr},
      {"currentSha256", status.current_sha256 ? nlohmann::json(*status.current_sha256) : nullptr},
      {"latestSha256", status.latest_sha256 ? nlohmann::json(*status.latest_sha256) : nullptr},
      {"size", status.size ? nlohmann::json(*status.size) : nullptr},
      {"feedManaged", status.feed_managed}};
}

// Follows the same rule as status_json: reason and version are null when absent, not left out.
nlohmann::json verification_json(const runtime::RuntimeVerification& verification) {
  return {{"verified", verification.verified},
          {"reason", verification.reason ? nlohmann::json(*verification.reason) : nullptr},
          {"version", verification.version ? nlohmann::json(*verification.version) : nullptr}};
}

// The update functions' environment for this call; none without the accounts.
std::optional<runtime::RuntimeUpdateEnv> update_env(const Context& context) {
  // Callers turn the empty result into the lost-task answer.
  if (context.accounts == nullptr) return std::nullopt;
  runtime::RuntimeUpdateEnv env =
      runtime::official_runtime_env(context.settings, context.accounts->sessions());
  // The pointer is copied into the question below, so the environment does not refer to the
  // context for it. It may be null.
  launch::GameTracking* games = context.games;
  env.game_or_server_running =
      [games](const std::filesystem::path& folder) -> std::expected<bool, std::string> {
    // Not being able to ask is an error and not false, because false would tell the update code
    // that nothing is running in the folder.
    if (games == nullptr) return std::unexpected("Couldn't check running processes.");
    return games->game_or_server_running(folder);
  };
  return env;
}

// Runs one of the read-only runtime functions on the blocking-task pool.
template <class Work, class ToJson>
asio::awaitable<Reply> read_only(Context context, std::string channel, Work work, ToJson to_json) {
  // The environment, the server and the channel live in this coroutine's frame, and the job below
  // captures them by reference. The job must therefore be over before the coroutine returns; work
  // that could outlive it would need copies.
  const auto env = update_env(context);
  if (!env) co_return job_lost();
  // Read once before the job is queued, so a selection changed later does not affect this call.
  const runtime::RuntimeServer server = runtime::selected_runtime_server(servers_env(context));
  auto job = [&]() -> Reply {
    auto answer = work(server, channel, *env);
    if (!answer) return fail(std::move(answer.error()));
    return to_json(*answer);
  };
  auto awaitable = context.runtime.blocking(std::move(job));
  // There are two layers of failure: an empty optional means that the task was lost, while a Reply
  // inside it may itself carry the function's error.
  std::optional<Reply> result = co_await std::move(awaitable);
  if (!result) co_return job_lost();
  co_return std::move(*result);
}

// The runtime:: prefix in the lambda matters: without it the name would find this command and not
// the function it wraps.
asio::awaitable<Reply> check_runtime_update(Context context, ChannelArgs args) {
  auto work = [](const runtime::RuntimeServer& server, const std::string& channel,
                 const runtime::RuntimeUpdateEnv& env) {
    return runtime::check_runtime_update(server, channel, env);
  };
  co_return co_await read_only(context, std::move(args.channel), work, status_json);
}

asio::awaitable<Reply> verify_installed_runtime(Context context, ChannelArgs args) {
  auto work = [](const runtime::RuntimeServer& server, const std::string& channel,
                 const runtime::RuntimeUpdateEnv& env) {
    return runtime::verify_installed_runtime(server, channel, env);
  };
  co_return co_await read_only(context, std::move(args.channel), work, verification_json);
}

// Does not use read_only, because install_runtime_files is awaited directly and is given the task
// pool. It also takes the install lock from the process state, so calls made through this command
// share one lock.
asio::awaitable<Reply> install_runtime_update(Context context, ChannelArgs args) {
  auto env = update_env(context);
  if (!env) co_return job_lost();
  runtime::RuntimeServer server = runtime::selected_runtime_server(servers_env(context));
  auto installing =
      runtime::install_runtime_files(context.runtime, context.state.runtime_install_lock(),
                                     std::move(server), std::move(args.channel), std::move(*env));
  const runtime::InstallOutcome outcome = co_await std::move(installing);
  if (!outcome) co_return fail(outcome.error());
  // The same shape as the answer of check_runtime_update, so the page can read both alike.
  co_return status_json(*outcome);
}

// Answers the reason as text, or null when nothing holds the update back.
[[nodiscard]] Reply launcher_update_hold_reason(const Context& context, const NoArgs&) {
  launch::GameTracking* games = context.games;
  coop::HostSessions* host_sessions = context.host_sessions;
  // The questions are passed as callables, so the rule itself decides which of them to ask. A
  // missing tracker or a failed process check counts as no game running, unlike in update_env,
  // where both stay errors.
  const runtime::UpdateHoldQuestions questions{
      .game_process_running =
          [games] { return games != nullptr && games->game_process_running().value_or(false); },
      .is_hosting_active =
          [host_sessions] {
            // Without host sessions the answer is false; the null test must come first.
            return host_sessions != nullptr && host_sessions->find_running_host_session();
          },
      .install_job_running = context.install_job_running,
  };
  const auto reason = runtime::launcher_update_hold_reason(questions);
  if (!reason) return nullptr;
  return std::string(*reason);
}

}  // namespace

void register_updates_commands(Registry& r) {
  using enum Owner;
  r.add(async_command("check_runtime_update", runtime, kAccountStepLost, check_runtime_update));
  r.add(async_command("install_runtime_update", runtime, kAccountStepLost, install_runtime_update));
  // A sync command runs without a task, so it has no lost-task sentence.
  r.add(sync_command("launcher_update_hold_reason", runtime, launcher_update_hold_reason));
  r.add(async_command("verify_installed_runtime", runtime, kAccountStepLost,
                      verify_installed_runtime));
}

}  // namespace ql::commands
