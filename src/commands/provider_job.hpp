// How a Google or Discord command runs its work: as one account job on the blocking-task pool,
// given the process's provider flows.
#pragma once

#include "auth/provider_flows.hpp"
#include "commands/account_job.hpp"

namespace ql::commands {

template <class Work>
asio::awaitable<Reply> run_provider_job(Context context, Work work) {
  auth::ProviderFlows* flows = &context.accounts.providers();
  return await_account_job(
      context, [flows, work = std::move(work)]() mutable -> Reply { return work(*flows); });
}

// A provider start: null once the browser is open and the flow waits, else its sentence.
template <class Start>
asio::awaitable<Reply> run_provider_start(Context context, Start start) {
  return run_provider_job(context, [start](auth::ProviderFlows& flows) -> Reply {
    auto started = start(flows);
    if (!started) return fail(std::move(started.error()));
    return nullptr;
  });
}

}  // namespace ql::commands
