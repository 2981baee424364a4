#include "app/hooks.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "install/install_config.hpp"
#include "launch/game_jobs.hpp"
#include "platform/linux/secret_service_vault.hpp"
#include "runtime/runtime_prefetch.hpp"
#include "servers/selected_server.hpp"
#include "tests/app/lifecycle_harness.hpp"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Accounts without a saved session; the wiring never reads them.
class NoSavedSessions final : public ql::auth::SessionStore {
 public:
  std::expected<std::optional<std::string>, std::string> read(
      const ql::backend::BackendTarget&) override {
    return std::nullopt;
  }
  std::expected<void, std::string> write(const ql::backend::BackendTarget&,
                                         std::string_view) override {
    return {};
  }
  std::expected<void, std::string> clear(const ql::backend::BackendTarget&) override { return {}; }
  void end_session(const ql::backend::BackendTarget&) override {}
};

TEST(ProductionHooks, OnlySubsystemsNotBuiltYetAreWiredToStandIns) {
  ql::testing::TempDir roaming{"ql-roaming"};
  ql::testing::FixedFolders folders{roaming.path(), std::nullopt};
  const auto settings = ql::config::production_settings();
  ql::install::InstallState install;
  ql::auth::DeepLinkInbox deep_links;
  ql::app::ProductionHooks production(settings, folders, install, deep_links);
  const ql::app::Hooks& hooks = production.hooks();

  EXPECT_THAT(
      production.stand_ins(),
      UnorderedElementsAre("runtime::Prefetch", "coop::BackgroundThreads", "coop::HostSessions"));
  // The runtime prefetch stands in only until it is connected to what exists after the hooks.
  ql::core::ProcessState state;
  ql::core::TaskRuntime runtime;
  ql::launch::GameTracking games(state.launched_game_pid);
  ql::auth::AccountsState accounts(std::make_unique<NoSavedSessions>(), ql::auth::SessionsEnv{});
  production.connect_runtime_prefetch(runtime, state, accounts, games);
  EXPECT_THAT(production.stand_ins(),
              UnorderedElementsAre("coop::BackgroundThreads", "coop::HostSessions"));
  EXPECT_NE(dynamic_cast<ql::runtime::RuntimePrefetch*>(production.hooks().runtime_prefetch),
            nullptr);
  runtime.shutdown();
  // The built subsystems are wired for real: the installation's own warm-up threads, the
  // official install's game from install.json, and the platform's registry.
  EXPECT_NE(dynamic_cast<ql::install::GameFilesWarmUpThreads*>(hooks.game_files_warm_up), nullptr);
  EXPECT_EQ(hooks.selected_game->selected_game_exe(), std::nullopt);
  const fs::path exe = "/games/Quellmark/Tessel/Binaries/Win64/Quellmark-Win64-Shipping.exe";
  ASSERT_TRUE(ql::install::write_install_config(folders, exe));
  EXPECT_EQ(hooks.selected_game->selected_game_exe(), exe);
  // The server list decides: a selected realm with its own folder plays from there.
  const fs::path realm_exe = "/games/Realm/Quellmark-Win64-Shipping.exe";
  ql::servers::ServerList list;
  list.servers.push_back({.id = "s-realm",
                          .kind = ql::servers::ServerKind::realm,
                          .name = "Ember",
                          .backend_url = std::nullopt,
                          .realm_name = "ember-hold",
                          .game_exe_path = realm_exe.string(),
                          .host_public_key = std::nullopt});
  list.selected_id = "s-realm";
  ASSERT_TRUE(ql::servers::save_server_list(*ql::install::app_data_dir(folders), list));
  EXPECT_EQ(hooks.selected_game->selected_game_exe(), realm_exe);
  ASSERT_NE(hooks.user_registry, nullptr);
  // The launcher's jobs: the game's and the hosted servers' processes end with them.
  EXPECT_NE(dynamic_cast<ql::launch::GameJobs*>(hooks.jobs), nullptr);
  // Deep links are routed to the provider flows through the inbox.
  EXPECT_NE(dynamic_cast<ql::auth::DeepLinkRouter*>(hooks.deep_links), nullptr);
  // The saved session's vault is the Secret Service.
  EXPECT_NE(dynamic_cast<ql::platform::SecretServiceVault*>(hooks.credential_vault), nullptr);
  EXPECT_TRUE(hooks.deep_links && hooks.runtime_prefetch && hooks.coop_threads &&
              hooks.host_sessions && hooks.jobs);
}

TEST(ProductionHooks, StandInsAreFoundFromTheWiringItself) {
  // Hooks that are no stand-ins report none but the missing credential vault.
  ql::testing::FakeHooks fakes;
  ql::app::Hooks hooks = fakes.hooks();
  EXPECT_THAT(ql::app::stand_ins_of(hooks), ElementsAre("platform::CredentialVault"));
}

}  // namespace
