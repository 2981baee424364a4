// The accounts subsystem's state for the life of the process: the saved-session store it works
// through and the per-server sessions (generations, token cache, refresh locks). The composition
// root creates one and hands it down; tests build one over their own store.
#pragma once
#include <filesystem>
#include <memory>

#include "auth/session_store.hpp"
#include "auth/sessions.hpp"
#include "platform/credential_vault.hpp"
#include "platform/data_protection.hpp"

namespace ql::auth {

class AccountsState {
 public:
  // `env.store` is set to `store`.
  AccountsState(std::unique_ptr<SessionStore> store, SessionsEnv env)
      : store_(std::move(store)), sessions_(with_store(std::move(env), *store_)) {}

  Sessions& sessions() { return sessions_; }
  SessionStore& store() { return *store_; }

 private:
  static SessionsEnv with_store(SessionsEnv env, SessionStore& store) {
    env.store = &store;
    return env;
  }
  std::unique_ptr<SessionStore> store_;
  Sessions sessions_;
};

// The saved-session store of this platform: the vault copy in `vault` and the copy in
// `data_folder` sealed by `protection`, which the store owns (the composition root picks the
// platform's own: app/platform_factory.hpp).
std::unique_ptr<SessionStore> platform_session_store(
    std::unique_ptr<platform::DataProtection> protection, platform::CredentialVault& vault,
    std::filesystem::path data_folder, SessionEnders enders);

}  // namespace ql::auth
