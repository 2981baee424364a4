// A launcher's accounts against the fake backend: the fake account routes, an in-memory vault
// whose steps can be told to fail, the sealed copy in a temporary folder, a recording job control,
// and dispatch_command over the production command table with the launcher's owners around them.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatcher.hpp"
#include "auth/accounts_state.hpp"
#include "auth/provider_flows.hpp"
#include "platform/linux/aes_gcm_data_protection.hpp"
#include "servers/realm_server_list.hpp"
#include "testing/fake_backend/fake_accounts.hpp"
#include "testing/fake_backend/fake_backend.hpp"
#include "testing/support/temp_dir.hpp"
#include "testing/support/test_owners.hpp"

namespace ql::auth::test {

using Outcome = std::expected<nlohmann::json, std::string>;

// Secrets in memory; each operation can be told to fail.
class MemoryVault final : public platform::CredentialVault {
 public:
  std::expected<std::optional<std::string>, platform::OsError> read(
      std::string_view service, std::string_view user) override {
    std::scoped_lock lock(mutex);
    if (fail_read) return std::unexpected(platform::OsError{5, "vault locked"});
    auto it = items.find(key(service, user));
    if (it == items.end()) return std::optional<std::string>{};
    return it->second;
  }
  std::expected<void, platform::OsError> write(std::string_view service, std::string_view user,
                                               std::string_view secret) override {
    std::scoped_lock lock(mutex);
    if (fail_write) return std::unexpected(platform::OsError{5, "vault refused the write"});
    items[key(service, user)] = std::string(secret);
    return {};
  }
  std::expected<void, platform::OsError> remove(std::string_view service,
                                                std::string_view user) override {
    std::scoped_lock lock(mutex);
    if (fail_remove) return std::unexpected(platform::OsError{5, "vault refused the removal"});
    items.erase(key(service, user));
    return {};
  }
  std::optional<std::string> item(std::string_view user) {
    std::scoped_lock lock(mutex);
    auto it = items.find(key("games.velmora.launcher", user));
    if (it == items.end()) return std::nullopt;
    return it->second;
  }
  static std::string key(std::string_view service, std::string_view user) {
    return std::string(service) + "\n" + std::string(user);
  }

  std::mutex mutex;
  std::map<std::string, std::string> items;
  bool fail_read = false;
  bool fail_write = false;
  bool fail_remove = false;
};

// Records every end of the launched game (the accounts can end nothing else).
class RecordingJobs {
 public:
  std::function<void(std::uint32_t)> end_launched_game() {
    return [this](std::uint32_t exit_code) {
      std::scoped_lock lock(mutex);
      exit_codes.push_back(exit_code);
    };
  }
  std::vector<std::uint32_t> taken() {
    std::scoped_lock lock(mutex);
    return std::exchange(exit_codes, {});
  }
  std::mutex mutex;
  std::vector<std::uint32_t> exit_codes;
};

class AccountsFixture : public ::testing::Test {
 protected:
  AccountsFixture() { fake.add_routes(fake_accounts.routes()); }

  static config::Settings settings_for(const ::ql::testing::FakeBackend& fake) {
    config::Settings s;
    s.backend.official_url = fake.url();
    s.backend.extra_ca_pem = ::ql::testing::FakeBackend::ca_pem();
    s.backend.header_timeout = std::chrono::milliseconds(3000);
    s.backend.body_timeout = std::chrono::milliseconds(3000);
    return s;
  }

  static backend::BackendTarget official() { return backend::BackendTarget::official(); }

  // A launcher process's owners, its accounts over the fixture's vault and data folder.
  std::unique_ptr<::ql::testing::TestOwners> make_owners() {
    return std::make_unique<::ql::testing::TestOwners>(
        settings, folders_of_fixture_,
        ::ql::testing::TestOwnerParts{
            .seams = {.proc_root = proc_folder.path(),
                      .session_store = std::make_unique<VaultSessionStore>(
                          vault, protection, data_folder.path(),
                          SessionEnders{.host_sessions = nullptr,
                                        .end_launched_game = jobs.end_launched_game(),
                                        .current_game_server = {}}),
                      .session_clock =
                          [this] {
                            return std::chrono::steady_clock::now() +
                                   std::chrono::seconds(clock_offset_s.load());
                          },
                      .realm_servers = &realm_list_},
            .open_folder =
                [this](const std::filesystem::path& folder) -> std::expected<void, std::string> {
              if (current_shell == nullptr) return std::unexpected(std::string("no shell"));
              return current_shell->open(folder.string());
            },
            .game_exited =
                [this](std::uint32_t code) {
                  if (on_game_exited) on_game_exited(code);
                }});
  }

  Outcome call(std::string name, nlohmann::json args = nlohmann::json::object()) {
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto future = promise->get_future();
    const bool handled = app::dispatch_command(
        current_->context(), {std::move(name), std::move(args), false,
                              [promise](Outcome o) { promise->set_value(std::move(o)); }});
    EXPECT_TRUE(handled);
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "no answer";
      return std::unexpected(std::string("no answer"));
    }
    return future.get();
  }

  // The failure sentence of an outcome, or the success's JSON marked as such.
  static std::string sentence(const Outcome& outcome) {
    return outcome ? "success: " + outcome->dump() : outcome.error();
  }

  // The requests the fake backend received for `path`.
  std::vector<::ql::testing::LoggedRequest> requests_to(std::string_view path) {
    std::vector<::ql::testing::LoggedRequest> found;
    for (auto& r : fake.requests()) {
      if (r.path == path) found.push_back(std::move(r));
    }
    return found;
  }

  // An account of the fake backend with a session saved for the official server, not yet used.
  void seed_signed_in(const std::string& email, const std::string& display_name) {
    fake_accounts.add_account({.email = email, .password = "pw", .display_name = display_name});
    ASSERT_TRUE(accounts.store().write(official(), fake_accounts.sign_in(email).refresh_token));
  }

  // The saved session as the store reads it.
  std::optional<std::string> saved(const backend::BackendTarget& target = official()) {
    auto read = current_accounts->store().read(target);
    EXPECT_TRUE(read) << read.error();
    return read ? *read : std::nullopt;
  }
  std::filesystem::path sealed_file() const { return data_folder.path() / "session.dpapi"; }

  // Waits (bounded) until `done` holds; background work has no answer to wait for.
  template <class Done>
  static bool eventually(Done done) {
    for (int i = 0; i < 400 && !done(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return done();
  }

  // Waits (bounded) until every task spawned on the launcher's runtime has ended: the background
  // work of what ran before has then done all it will do.
  bool background_ended() {
    return eventually([this] { return current_->owners.core.tasks().running_tasks() == 0; });
  }

  // Ends this launcher process's owners and starts new ones over the same saved session.
  void restart() {
    launcher_->stop();
    restarted_ = make_owners();
    current_ = restarted_.get();
    current_accounts = &current_->owners.accounts.accounts();
  }

  void TearDown() override {
    if (restarted_) restarted_->stop();
    launcher_->stop();
  }

  // Declared first so that it ends last, after the clients closed their connections.
  ::ql::testing::FakeBackend fake{};
  ::ql::testing::FakeAccounts fake_accounts{};
  config::Settings settings = settings_for(fake);
  ::ql::testing::TempDir data_folder{"ql-accounts"};
  // How far the token cache's clock is ahead of the real one.
  std::atomic<std::int64_t> clock_offset_s{0};
  MemoryVault vault;
  platform::AesGcmDataProtection protection{vault,
                                            {.vault_service = "games.velmora.launcher",
                                             .vault_user = "data-protection-key",
                                             .fallback_folder = data_folder.path() / "keys"}};
  RecordingJobs jobs;
  // The known folders the commands see; a test may replace them while no command runs.
  std::unique_ptr<platform::KnownFolders> folders = platform::system_known_folders();
  // The server list the realm directory commands see; none: the stored one.
  servers::RealmServerList* realm_servers = nullptr;
  // The shell of fixtures that keep one; none by default (the folder opener then fails).
  shell::Shell* current_shell = nullptr;
  // Called with a launched game's exit code.
  std::function<void(std::uint32_t)> on_game_exited;
  // A /proc-shaped folder where the scans for running copies of the game look: empty unless a
  // test puts a process there.
  ::ql::testing::TempDir proc_folder{"ql-accounts-proc"};

 private:
  // The fixture's folders as they are at each call.
  class FoldersOfFixture final : public platform::KnownFolders {
   public:
    explicit FoldersOfFixture(const AccountsFixture& fixture) : fixture_(fixture) {}
    std::expected<std::filesystem::path, platform::OsError> roaming_app_data() const override {
      return fixture_.folders->roaming_app_data();
    }
    std::expected<std::filesystem::path, platform::OsError> local_app_data() const override {
      return fixture_.folders->local_app_data();
    }

   private:
    const AccountsFixture& fixture_;
  };

  // The realm directory's list: the fixture's while it has one, else the stored one.
  class RealmListOfFixture final : public servers::RealmServerList {
   public:
    explicit RealmListOfFixture(AccountsFixture& fixture)
        : fixture_(fixture),
          stored_({&fixture.folders_of_fixture_, fixture.settings.backend.official_url, &state_}) {}
    std::optional<servers::RealmServerEntry> find_server(std::string_view server_id) override {
      return list().find_server(server_id);
    }
    std::expected<nlohmann::json, std::string> pin_host_key(std::string_view server_id,
                                                            std::string_view key) override {
      return list().pin_host_key(server_id, key);
    }

   private:
    servers::RealmServerList& list() {
      return fixture_.realm_servers != nullptr ? *fixture_.realm_servers : stored_;
    }
    AccountsFixture& fixture_;
    servers::ServersState state_;
    servers::StoredRealmServerList stored_;
  };
  FoldersOfFixture folders_of_fixture_{*this};
  RealmListOfFixture realm_list_{*this};

 protected:
  std::unique_ptr<::ql::testing::TestOwners> launcher_ = make_owners();
  std::unique_ptr<::ql::testing::TestOwners> restarted_;
  // The launcher process the commands reach.
  ::ql::testing::TestOwners* current_ = launcher_.get();

  // The first launcher process's parts (restart() starts a second one).
  core::ProcessState& state = launcher_->owners.core.state();
  backend::BackendClients& clients = launcher_->owners.accounts.clients();
  AccountsState& accounts = launcher_->owners.accounts.accounts();
  core::TaskRuntime& runtime = launcher_->owners.core.tasks();
  ProviderFlows& providers = launcher_->owners.accounts.providers();
  // The accounts the commands see.
  AccountsState* current_accounts = &accounts;
};

}  // namespace ql::auth::test
