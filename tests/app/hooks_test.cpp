#include "app/hooks.hpp"
#include "app/owners.hpp"
#include "app/secure_launch_wiring.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "install/install_config.hpp"
#include "launch/game_jobs.hpp"
#include "platform/linux/secret_service_vault.hpp"
#include "runtime/runtime_prefetch.hpp"
#include "servers/selected_server.hpp"
#include "testing/support/test_owners.hpp"
#include "tests/app/lifecycle_harness.hpp"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

TEST(LauncherOwners, OnlySubsystemsNotBuiltYetAreWiredToStandIns) {
  ql::testing::TempDir roaming{"ql-roaming"};
  ql::testing::FixedFolders folders{roaming.path(), std::nullopt};
  const auto settings = ql::config::production_settings();
  ql::testing::TestOwners launcher(settings, folders);
  ql::app::LauncherOwners& owners = launcher.owners;
  const ql::app::Hooks& hooks = owners.hooks();
  const ql::commands::Context& context = launcher.context();

  EXPECT_THAT(owners.stand_ins(),
              UnorderedElementsAre("coop::BackgroundThreads", "coop::HostSessions"));
  // The commands and the co-op owner see the same stand-ins as the lifecycle hooks.
  EXPECT_EQ(&context.coop, &owners.coop);
  EXPECT_EQ(&context.coop.host_sessions(), hooks.host_sessions);
  EXPECT_EQ(&context.coop.background(), hooks.coop_threads);
  EXPECT_FALSE(context.coop.host_sessions().find_running_host_session());
  // Play's co-op steps: the co-op switch and the transport module are wired for real.
  EXPECT_THAT(launcher.play.stand_ins(), ::testing::IsEmpty());
  EXPECT_EQ(launcher.play.coop_switch().status_text(), "not checked yet");
  EXPECT_FALSE(launcher.play.transport().transport_module_info().loaded);
  EXPECT_EQ(&context.secure_launch, &launcher.play.env());
  EXPECT_NE(dynamic_cast<ql::runtime::RuntimePrefetch*>(hooks.runtime_prefetch), nullptr);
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

TEST(LauncherOwners, StandInsAreFoundFromTheWiringItself) {
  // Hooks that are no stand-ins report none but the missing credential vault.
  ql::testing::FakeHooks fakes;
  ql::app::Hooks hooks = fakes.hooks();
  EXPECT_THAT(ql::app::stand_ins_of(hooks), ElementsAre("platform::CredentialVault"));
}

}  // namespace
