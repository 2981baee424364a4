// How an account command runs its work: as one job on the blocking-task pool, awaited by the
// command's task. A job that ends without a result answers the family's "stopped unexpectedly"
// sentence, and so does a command called where no accounts state is kept.
#pragma once
#include <asio/awaitable.hpp>
#include <optional>
#include <utility>

#include "auth/accounts_state.hpp"
#include "commands/command.hpp"

namespace ql::commands {

template <class Work>
asio::awaitable<Reply> run_account_job(Context context, Work work) {
  if (context.accounts == nullptr) co_return job_lost();
  auth::AccountsState* accounts = context.accounts;
  auto job = [accounts, work = std::move(work)]() mutable -> Reply { return work(*accounts); };
  auto awaitable = context.runtime.blocking(std::move(job));
  std::optional<Reply> result = co_await std::move(awaitable);
  if (!result) co_return job_lost();
  co_return std::move(*result);
}

}  // namespace ql::commands
