// A signed-in host of the realm "ember-hall" on the fake backend's official server, for the realm
// hosting tests that talk HTTPS to the fake backend: the account store's real sessions are the
// token provider, the saved session is kept in memory, and the realm lives in memory on the fake.
#pragma once

#include <gtest/gtest.h>

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "auth/sessions.hpp"
#include "backend/clients.hpp"
#include "coop/realm/backend_calls.hpp"
#include "testing/fake_backend/fake_accounts.hpp"
#include "testing/fake_backend/fake_backend.hpp"

namespace ql::coop {

// The saved session in memory; ending a session has nothing to end here.
class MemoryStore final : public auth::SessionStore {
 public:
  std::expected<std::optional<std::string>, std::string> read(
      const backend::BackendTarget& target) override {
    const auto it = tokens_.find(std::string(target.server_key()));
    if (it == tokens_.end()) return std::optional<std::string>{};
    return it->second;
  }
  std::expected<void, std::string> write(const backend::BackendTarget& target,
                                         std::string_view token) override {
    tokens_[std::string(target.server_key())] = std::string(token);
    return {};
  }
  std::expected<void, std::string> clear(const backend::BackendTarget& target) override {
    tokens_.erase(std::string(target.server_key()));
    return {};
  }
  void end_session(const backend::BackendTarget&) override {}

 private:
  std::map<std::string, std::string> tokens_;
};

inline constexpr const char* kHostEmail = "ada@example.com";

class RealmHostFixture : public ::testing::Test {
 protected:
  RealmHostFixture() {
    fake.add_routes(accounts.routes());
    fake.add_routes(::ql::testing::realm_hosting_routes(accounts, realm));
    accounts.add_account({.email = kHostEmail, .password = "pw", .display_name = "Ada"});
    EXPECT_TRUE(store.write(backend::BackendTarget::official(),
                            accounts.sign_in(kHostEmail).refresh_token));
  }

  // Takes the first access token, so that later refreshes are the calls' own renewals.
  void hold_access_token() {
    ASSERT_TRUE(sessions.get_access_token(backend::BackendTarget::official()));
    ASSERT_EQ(accounts.refresh_calls(), 1);
  }

  static std::string bearer(const ::ql::testing::LoggedRequest& request) {
    return request.header("Authorization");
  }

  // Declared first so that it ends last, after the clients closed their connections.
  ::ql::testing::FakeBackend fake;
  ::ql::testing::FakeAccounts accounts;
  ::ql::testing::FakeHostedRealm realm{"ember-hall"};
  config::BackendSettings settings{.official_url = fake.url(),
                                   .extra_ca_pem = ::ql::testing::FakeBackend::ca_pem()};
  backend::BackendClients clients;
  MemoryStore store;
  auth::Sessions sessions{
      auth::SessionsEnv{.clients = &clients, .settings = &settings, .store = &store}};
  backend::OfficialBackend app{clients, settings, sessions};
};

}  // namespace ql::coop
