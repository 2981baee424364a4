// The owner of the accounts: the backend's HTTP clients, the per-server sessions over their saved
// store, the deep links waiting for the Discord flow and the Google and Discord flows with the
// Google listener's threads. stop() ends the flows' threads.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "auth/accounts_state.hpp"
#include "auth/deep_links.hpp"
#include "auth/provider_flows.hpp"
#include "backend/clients.hpp"
#include "config/settings.hpp"
#include "core/task_runtime.hpp"

namespace ql::auth {

class AccountsOwner {
 public:
  // `handoff_pending` (the process state's) and `tasks` must outlive the owner. `now` is the
  // token cache's monotonic clock (the steady clock unless given).
  AccountsOwner(const config::Settings& settings, std::unique_ptr<SessionStore> store,
                std::atomic<bool>& handoff_pending, core::TaskRuntime& tasks,
                std::function<std::chrono::steady_clock::time_point()> now = {})
      : accounts_(std::move(store), sessions_env(settings, handoff_pending, std::move(now))),
        providers_(accounts_.sessions(), tasks),
        deep_link_router_(deep_links_) {}
  AccountsOwner(const AccountsOwner&) = delete;
  AccountsOwner& operator=(const AccountsOwner&) = delete;

  backend::BackendClients& clients() { return clients_; }
  AccountsState& accounts() { return accounts_; }
  Sessions& sessions() { return accounts_.sessions(); }
  ProviderFlows& providers() { return providers_; }
  DeepLinkInbox& deep_links() { return deep_links_; }
  DeepLinkHooks& deep_link_hooks() { return deep_link_router_; }

  // Ends the waiting Google listener and joins the listeners' threads.
  void stop() { providers_.stop(); }

 private:
  SessionsEnv sessions_env(const config::Settings& settings, std::atomic<bool>& handoff_pending,
                           std::function<std::chrono::steady_clock::time_point()> now) {
    SessionsEnv env{.clients = &clients_,
                    .settings = &settings.backend,
                    .store = nullptr,
                    .handoff_pending = &handoff_pending};
    if (now) env.now = std::move(now);
    return env;
  }

  backend::BackendClients clients_;
  DeepLinkInbox deep_links_;
  AccountsState accounts_;
  ProviderFlows providers_;
  DeepLinkRouter deep_link_router_;
};

}  // namespace ql::auth
