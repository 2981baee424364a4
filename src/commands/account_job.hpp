// How an account command runs its work: as one job on the blocking-task pool, awaited by the
// command's task. A job that ends without a result answers the family's "stopped unexpectedly"
// sentence.
#pragma once
#include <asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "auth/accounts_state.hpp"
#include "backend/target.hpp"
#include "commands/command.hpp"
#include "servers/local_warning.hpp"
#include "servers/selected_server.hpp"

namespace ql::commands {

inline std::optional<std::string_view> view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return *text;
}

// The server resolutions of the account commands, run first in their jobs.
inline auto selected_server(const Context& context, std::optional<std::string> id) {
  return [env = servers_env(context), id = std::move(id)] {
    return servers::load_selected_server(env, view(id));
  };
}
inline auto warned_server(const Context& context, std::optional<std::string> id) {
  return [env = servers_env(context), id = std::move(id)] {
    return servers::require_local_server_warning(env, view(id));
  };
}

template <class Job>
asio::awaitable<Reply> await_account_job(Context context, Job job) {
  auto awaitable = context.core.tasks().blocking(std::move(job));
  std::optional<Reply> result = co_await std::move(awaitable);
  if (!result) co_return job_lost();
  co_return std::move(*result);
}

template <class Work>
asio::awaitable<Reply> run_account_job(Context context, Work work) {
  auth::AccountsState* accounts = &context.accounts.accounts();
  return await_account_job(
      context, [accounts, work = std::move(work)]() mutable -> Reply { return work(*accounts); });
}

// The same for a command about one server: the server is resolved first, so its refusals come
// before any other step; `work` gets the target.
template <class Resolve, class Work>
asio::awaitable<Reply> run_server_job(Context context, Resolve resolve, Work work) {
  auth::AccountsState* accounts = &context.accounts.accounts();
  return await_account_job(
      context, [accounts, resolve = std::move(resolve), work = std::move(work)]() mutable -> Reply {
        auto target = resolve();
        if (!target) return fail(std::move(target.error()));
        return work(*accounts, *target);
      });
}

}  // namespace ql::commands
