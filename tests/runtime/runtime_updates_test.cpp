// The runtime update commands' work against the fake backend: a signed release fetched with the
// account's bearer token installs through the staged swap; nothing changes while the game runs;
// the check and the verification answer their rows without writing; a redirect off the
// official host is never followed; the launcher update hold answers its sentences.
#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "runtime/file_verification.hpp"
#include "runtime/update_hold.hpp"
#include "tests/runtime/install_support.hpp"
#include "tests/runtime/runtime_updates_support.hpp"

namespace {

using namespace ql::runtime;
using ql::testing::new_file;
using ql::testing::old_file;
using ql::testing::Reply;
using ql::testing::RuntimeReleaseFixture;

// The first path answers with the manifest, the other two with the files it names. Tests count
// requests by these paths to tell a fetched manifest from a downloaded file.
constexpr char kBetaFeed[] = "/launcher/v1/runtime/beta/windows-x86_64";
constexpr char kBetaMain[] = "/launcher/v1/runtime/files/beta/Velmora.dll";
constexpr char kBetaExtra[] = "/launcher/v1/runtime/files/beta/winmm.dll";

class RuntimeUpdates : public RuntimeReleaseFixture, public ::testing::Test {
 protected:
  // The digest of the published main file. A status reports it as the release's digest and, once
  // the file is installed, as the current one too.
  std::string release_sha256() const {
    const auto main = release().main;
    return sha256_hex(main);
  }
};

// The steps build on each other: the later check and installs find the files that the first
// install put in place.
TEST_F(RuntimeUpdates, SignedReleaseInstallsWithTheBearerTokenAndIsThenCurrent) {
  put_game();
  const auto status = install_runtime_files_locked(server(), "beta", env());
  ASSERT_TRUE(status) << status.error();
  // Current and release digest are equal after the install, so no update is left to offer.
  EXPECT_EQ(*status, (RuntimeUpdateStatus{false, "2.0.0", release_sha256(), release_sha256(),
                                          release().main.size(), true}));
  EXPECT_EQ(installed("Velmora.dll"), new_file("Velmora.dll"));
  EXPECT_EQ(installed("winmm.dll"), new_file("winmm.dll"));
  for (const char* path : {kBetaFeed, kBetaMain, kBetaExtra}) {
    const auto requests = fake.requests_to(path);
    ASSERT_EQ(requests.size(), 1u) << path;
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer token-1") << path;
  }

  // Everything current now: the check finds nothing to do, a second install downloads nothing.
  const auto checked = check_runtime_update(server(), "beta", env(true));
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_FALSE(checked->available);
  EXPECT_EQ(checked->current_sha256, release_sha256());
  // Forgets the first install's requests, so the empty list below speaks for the second install
  // alone.
  fake.clear_requests();
  // The game counts as running here and the install still succeeds: with nothing to replace, a
  // running game is no reason to refuse.
  const auto again = install_runtime_files_locked(server(), "beta", env(true));
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(fake.requests_to(kBetaMain).empty());

  // The stable channel asks for no token and sends none.
  fake.clear_requests();
  // Earlier steps have already asked for tokens, so the count is compared before and after instead
  // of with zero.
  const int gets = tokens.gets;
  ASSERT_TRUE(install_runtime_files_locked(server(), "stable", env()));
  EXPECT_EQ(tokens.gets, gets);
  EXPECT_FALSE(fake.requests_to("/launcher/v1/runtime/stable/windows-x86_64")[0].has_header(
      "Authorization"));
}

TEST_F(RuntimeUpdates, InstallRefusalsLeaveTheFilesAsTheyWere) {
  struct Case {
    const char* what;
    std::string channel = "beta";
    bool running = false;
    // Runs just before the install and may change the backend, the server or the settings; null
    // leaves them as they are.
    std::function<void(RuntimeReleaseFixture&, RuntimeServer&, RuntimeUpdateEnv&)> arrange;
    std::string sentence;
  };
  const std::vector<Case> cases = {
      {"game or server running", "beta", true, nullptr,
       "Close Quellmark and its dedicated server before updating the runtime."},
      {"running check fails", "beta", false,
       [](auto&, auto&, RuntimeUpdateEnv& env) {
         // A check that fails must refuse the install with its own sentence and not pass for
         // "nothing is running".
         env.game_or_server_running = [](const std::filesystem::path&) {
           return std::expected<bool, std::string>(
               std::unexpected("Couldn't check running processes."));
         };
       },
       "Couldn't check running processes."},
      {"nothing published", "dev", false, nullptr,
       "No runtime update is published for this channel."},
      {"channel in another letter case", "Beta", false, nullptr, "Invalid runtime update channel."},
      {"signed out", "beta", false,
       [](RuntimeReleaseFixture& f, auto&, auto&) {
         f.tokens.error = "Sign in to Velmora to continue.";
       },
       "Sign in to Velmora to continue."},
      {"token refused twice", "beta", false,
       [](RuntimeReleaseFixture& f, auto&, auto&) {
         // `set` answers 401 to the repeated request as well, so the new token fails too. The test
         // of a single refusal uses `push`, which covers one request only.
         f.fake.set("GET", kBetaFeed, Reply::error(401, "AUTH_UNAUTHORIZED"));
       },
       "Your session expired. Sign in again."},
      {"no game located", "beta", false,
       [](auto&, RuntimeServer& server, auto&) { server.game_exe.reset(); },
       "Locate your Quellmark installation first."},
      {"the server list's folder problem", "beta", false,
       [](auto&, RuntimeServer& server, auto&) {
         server.folder_error = "This server's game folder is not set.";
       },
       "This server's game folder is not set."},
      {"a file signed by another key", "beta", false,
       [](RuntimeReleaseFixture& f, auto&, auto&) {
         // Publishes the same content again under a foreign key while the settings keep the
         // fixture's key. Both files now carry wrong signatures, and the sentence names the extra,
         // so extras are verified before the main file.
         ql::testing::TestSigner other;
         f.releases.publish("beta", f.release(), [&other](std::span<const std::uint8_t> data) {
           return ql::core::encode_base64(other.sign(data));
         });
       },
       "Extra file winmm.dll signature verification failed."},
  };
  for (const auto& c : cases) {
    // A fresh backend and game folder for each row, so an arranged failure cannot leak into the
    // next one.
    RuntimeReleaseFixture f;
    f.put_game();
    RuntimeServer server = f.server();
    // Made before `arrange` so that a row can replace parts of it. It points at the tokens of `f`,
    // so an error set there afterwards still takes effect.
    RuntimeUpdateEnv env = f.env(c.running);
    if (c.arrange) c.arrange(f, server, env);
    const auto status = install_runtime_files_locked(server, c.channel, env);
    ASSERT_FALSE(status) << c.what;
    EXPECT_EQ(status.error(), c.sentence) << c.what;
    // Both files are compared, because a half-finished install would show in only one of them.
    EXPECT_EQ(f.installed("Velmora.dll"), old_file("Velmora.dll")) << c.what;
    EXPECT_EQ(f.installed("winmm.dll"), old_file("winmm.dll")) << c.what;
  }
}

TEST_F(RuntimeUpdates, ATokenRefusedOnceIsDroppedAndTheFetchRepeatedWithANewOne) {
  put_game();
  // The first request for a token gets "stale" and the later ones "fresh". The single 401 queued
  // below meets the stale token, which is dropped, and the manifest is asked for again with the
  // fresh one.
  tokens.tokens = {"stale", "fresh"};
  fake.push("GET", kBetaFeed, Reply::error(401, "AUTH_UNAUTHORIZED"));
  const auto status = install_runtime_files_locked(server(), "beta", env());
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(tokens.drops, 1);
  const auto feed = fake.requests_to(kBetaFeed);
  ASSERT_EQ(feed.size(), 2u);
  EXPECT_EQ(feed[0].header("Authorization"), "Bearer stale");
  EXPECT_EQ(feed[1].header("Authorization"), "Bearer fresh");
  EXPECT_EQ(fake.requests_to(kBetaMain)[0].header("Authorization"), "Bearer fresh")
      << "the downloads send the token that fetched the manifest";
}

TEST_F(RuntimeUpdates, ARedirectOffTheOfficialHostIsNotFollowed) {
  put_game();
  // The same server under another host name: approved by port, refused by host.
  fake.push("GET", kBetaMain, Reply::redirect(302, fake.localhost_url() + kBetaMain));
  const auto status = install_runtime_files_locked(server(), "beta", env());
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "Runtime download failed. Check your connection.");
  // Both host names reach the same server, so a followed redirect would show up as a second
  // request for this path. It would also get the real file, since the queued redirect is used up
  // by then.
  EXPECT_EQ(fake.requests_to(kBetaMain).size(), 1u) << "the redirect was followed";
  EXPECT_EQ(installed("Velmora.dll"), old_file("Velmora.dll"));
}

TEST_F(RuntimeUpdates, CheckAnswersItsRowsAndWritesNothing) {
  struct Case {
    const char* what;
    RuntimeServer server;
    std::string channel;
    std::function<void(RuntimeReleaseFixture&)> arrange;
    // Builds the expected answer from the release's row, so a case states only what differs from
    // it.
    std::function<RuntimeUpdateStatus(const RuntimeUpdateStatus& release)> expected;
  };
  // The inner function outlives this call, so it captures both values by copy.
  const auto with = [](bool available, std::optional<std::string> current) {
    return [available, current](const RuntimeUpdateStatus& release) {
      RuntimeUpdateStatus s = release;
      s.available = available;
      s.current_sha256 = current;
      return s;
    };
  };
  const std::string old_main = sha256_hex(ql::testing::bytes_of(old_file("Velmora.dll")));
  // "nightly" is no known channel, yet the local server gets its default answer, so being local is
  // decided before the channel is looked at. With only the extra outdated the current digest
  // already equals the release's and an update is still offered: comparing the main file alone
  // would miss it.
  const std::vector<Case> cases = {
      {"local server, any channel", RuntimeServer::local_server(), "nightly", nullptr,
       [](auto&) { return RuntimeUpdateStatus{}; }},
      {"nothing published", server(), "dev", nullptr,
       [](auto&) {
         RuntimeUpdateStatus s;
         s.feed_managed = true;
         return s;
       }},
      {"old files", server(), "beta", nullptr, with(true, old_main)},
      {"main file missing", server(), "beta",
       [](RuntimeReleaseFixture& f) { std::filesystem::remove(f.game / "Velmora.dll"); },
       with(true, std::nullopt)},
      {"only the extra outdated", server(), "beta",
       [](RuntimeReleaseFixture& f) {
         ql::testing::write_text(f.game / "Velmora.dll", new_file("Velmora.dll"));
       },
       with(true, release_sha256())},
      {"everything current", server(), "beta",
       [](RuntimeReleaseFixture& f) {
         ql::testing::write_text(f.game / "Velmora.dll", new_file("Velmora.dll"));
         ql::testing::write_text(f.game / "winmm.dll", new_file("winmm.dll"));
       },
       with(false, release_sha256())},
  };
  // The common starting row, with no current digest; `with` fills in that digest and whether an
  // update is available.
  const RuntimeUpdateStatus release_row{
      false, "2.0.0", std::nullopt, release_sha256(), release().main.size(), true};
  for (const auto& c : cases) {
    RuntimeReleaseFixture f;
    f.put_game();
    RuntimeServer server = c.server;
    // The cases were built from the outer fixture and hold its path. A server with a game is
    // pointed at this row's own folder, or the check would look at the wrong files.
    if (server.game_exe) server.game_exe = f.exe;
    if (c.arrange) c.arrange(f);
    const std::string before = f.installed("Velmora.dll") + f.installed("winmm.dll");
    // A running game does not stop a check, since a check replaces nothing.
    const auto status = check_runtime_update(server, c.channel, f.env(true));
    ASSERT_TRUE(status) << c.what << ": " << status.error();
    EXPECT_EQ(*status, c.expected(release_row)) << c.what;
    EXPECT_EQ(f.installed("Velmora.dll") + f.installed("winmm.dll"), before) << c.what;
    if (server.local) {
      EXPECT_TRUE(f.fake.requests().empty()) << c.what;
    }
  }
}

TEST_F(RuntimeUpdates, VerificationAnswersItsRows) {
  struct Case {
    const char* what;
    bool local;
    std::string channel;
    std::optional<std::string> main_content;  // none: no main file
    RuntimeVerification expected;
  };
  // The version is filled in only when a release was found. The old content has 15 bytes against
  // the release's 32 and stops at the size comparison. "NEW" for "new" keeps all 32 bytes, so that
  // row gets as far as the digest.
  const std::vector<Case> cases = {
      {"local server",
       true,
       "beta",
       new_file("Velmora.dll"),
       {false, "This server's runtime files are its own, not the signed release.", std::nullopt}},
      {"nothing published",
       false,
       "dev",
       new_file("Velmora.dll"),
       {false, "No signed runtime is published for this channel yet.", std::nullopt}},
      {"not installed",
       false,
       "beta",
       std::nullopt,
       {false, "The runtime file is not installed.", "2.0.0"}},
      {"a file of another length",
       false,
       "beta",
       old_file("Velmora.dll"),
       {false,
        "The installed runtime is not the signed release: Runtime update does not match the "
        "supported game build.",
        "2.0.0"}},
      {"the release's length, other bytes",
       false,
       "beta",
       "NEW Velmora.dll of release 2.0.0",
       {false,
        "The installed runtime is not the signed release: Runtime update hash verification "
        "failed.",
        "2.0.0"}},
      {"the signed release", false, "beta", new_file("Velmora.dll"), {true, std::nullopt, "2.0.0"}},
  };
  for (const auto& c : cases) {
    RuntimeReleaseFixture f;
    // Leaves out the runtime files, and no row adds winmm.dll. The last row still verifies, so the
    // answer rests on the main file alone.
    f.put_game(false);
    if (c.main_content) ql::testing::write_text(f.game / "Velmora.dll", *c.main_content);
    RuntimeServer server = f.server();
    // Only the flag changes: the local row keeps its game path and even holds the release's exact
    // bytes, and is still not called verified.
    server.local = c.local;
    const auto verification = verify_installed_runtime(server, c.channel, f.env());
    ASSERT_TRUE(verification) << c.what << ": " << verification.error();
    EXPECT_EQ(verification->verified, c.expected.verified) << c.what;
    EXPECT_EQ(verification->reason, c.expected.reason) << c.what;
    EXPECT_EQ(verification->version, c.expected.version) << c.what;
  }
  // A fetch failure is the command's failure, not a verification answer.
  tokens.error = "Sign in to Velmora to continue.";
  EXPECT_EQ(verify_installed_runtime(server(), "beta", env()).error(),
            "Sign in to Velmora to continue.");
}

TEST_F(RuntimeUpdates, TheInstallTakesTheLockOnlyForServersThatAreNotLocal) {
  put_game();
  ql::core::TaskRuntime runtime;
  auto lock = ql::core::AsyncSemaphore::create(1);
  {
    // The only permit is held until the end of this block. Should the local install wait for it,
    // await_on would block here forever.
    auto held = lock->try_acquire();
    ASSERT_TRUE(held);
    const auto local = ql::testing::await_on(
        runtime,
        install_runtime_files(runtime, lock, RuntimeServer::local_server(), "beta", env()));
    EXPECT_EQ(local, InstallOutcome(local_runtime_status())) << "answered while the lock is held";
  }
  // The block above has given the permit back, so this install can take it; with the permit still
  // held, the call would never return.
  const auto installed_status =
      ql::testing::await_on(runtime, install_runtime_files(runtime, lock, server(), "beta", env()));
  ASSERT_TRUE(installed_status) << installed_status.error();
  EXPECT_EQ(installed("Velmora.dll"), new_file("Velmora.dll"));
  EXPECT_TRUE(lock->try_acquire()) << "the permit returns with the answer";
  runtime.shutdown();
}

TEST(LauncherUpdateHold, AnswersTheFirstReasonAfterAskingAll) {
  struct Case {
    bool game, hosting, install;
    std::optional<std::string_view> reason;
  };
  // The order of importance differs from the order of asking: a running download outranks the
  // game, and the game outranks hosting. With all three true the download's reason is given;
  // without the download it is the game's.
  const std::vector<Case> cases = {
      {false, false, false, std::nullopt},
      {true, false, false,
       "Installs after you close the game: installing restarts the launcher, which closes the "
       "game."},
      {false, true, false,
       "Installs after you stop hosting: installing restarts the launcher, which ends your "
       "realm's servers."},
      {false, false, true,
       "Installs after the game download finishes: installing restarts the launcher, which "
       "pauses the download."},
      {true, true, true, kHoldForDownload},
      {true, true, false, kHoldForGame},
  };
  for (const auto& c : cases) {
    std::string asked;
    const UpdateHoldQuestions questions{
        .game_process_running = [&] { return asked += "game ", c.game; },
        .is_hosting_active = [&] { return asked += "hosting ", c.hosting; },
        .install_job_running = [&] { return asked += "install", c.install; },
    };
    EXPECT_EQ(launcher_update_hold_reason(questions), c.reason);
    // All three names appear in every row, even where the first answer would settle the matter, so
    // no question is skipped.
    EXPECT_EQ(asked, "game hosting install");
  }
  EXPECT_EQ(launcher_update_hold_reason({}), std::nullopt) << "no question kept: no reason";
}

}  // namespace
