// How a Google or Discord command runs its work: as one account job on the blocking-task pool,
// given the process's provider flows.
#pragma once

#include "auth/provider_flows.hpp"
#include "commands/account_job.hpp"

namespace ql::commands {

template <class Work>
asio::awaitable<Reply> run_provider_job(Context context, Work work) {
  auth::ProviderFlows* flows = context.providers;
  return await_account_job(context, [flows, work = std::move(work)]() mutable -> Reply {
    if (flows == nullptr) return job_lost();
    return work(*flows);
  });
}

}  // namespace ql::commands
