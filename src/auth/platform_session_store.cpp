/*
 * Wraps a VaultSessionStore together with the data protection it is built on, so that a caller
 * holds a single SessionStore and need not keep the protection itself. Every call is forwarded
 * unchanged to the inner store.
 */
#include "auth/accounts_state.hpp"

namespace ql::auth {
namespace {

// The store together with the data protection it seals with.
class OwningStore final : public SessionStore {
 public:
  OwningStore(std::unique_ptr<platform::DataProtection> protection,
              platform::CredentialVault& vault, std::filesystem::path folder, SessionEnders enders)
      : protection_(std::move(protection)),
        store_(vault, *protection_, std::move(folder), std::move(enders)) {}
  std::expected<std::optional<std::string>, std::string> read(
      const backend::BackendTarget& target) override {
    return store_.read(target);
  }
  std::expected<void, std::string> write(const backend::BackendTarget& target,
                                         std::string_view token) override {
    return store_.write(target, token);
  }
  std::expected<void, std::string> clear(const backend::BackendTarget& target) override {
    return store_.clear(target);
  }
  void end_session(const backend::BackendTarget& target) override { store_.end_session(target); }

 private:
  // Declared before the store on purpose: members are built in this order and destroyed in
  // reverse, so the protection exists whenever the store does.
  std::unique_ptr<platform::DataProtection> protection_;
  VaultSessionStore store_;
};

}  // namespace

// The protection must not be null, as the constructor dereferences it. The vault is only borrowed.
std::unique_ptr<SessionStore> platform_session_store(
    std::unique_ptr<platform::DataProtection> protection, platform::CredentialVault& vault,
    std::filesystem::path data_folder, SessionEnders enders) {
  return std::make_unique<OwningStore>(std::move(protection), vault, std::move(data_folder),
                                       std::move(enders));
}

}  // namespace ql::auth
