// Play through the production dispatcher against the fake backend: the refusals in their order,
// the started fake game with its arguments, environment and settings file, its exit with
// "game-exited" and the session's metadata.json.
#include "launch/secure_launch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>

#include "app/exit.hpp"
#include "app/secure_launch_wiring.hpp"
#include "config/version.hpp"
#include "core/base64.hpp"
#include "launch/game_command_line.hpp"
#include "launch/game_jobs.hpp"
#include "launch/game_settings.hpp"
#include "runtime/manifest_verification.hpp"
#include "runtime/runtime_updates.hpp"
#include "testing/fake_backend/routes_runtime.hpp"
#include "testing/fake_shell/file_text.hpp"
#include "testing/fake_shell/fixed_folders.hpp"
#include "tests/auth/accounts_fixture.hpp"
#include "tests/launch/launcher_log_lines.hpp"
#include "tests/runtime/test_signer.hpp"

namespace {

namespace fs = std::filesystem;
using ql::launch::LaunchServer;
using ql::launch::ServerKind;
using ql::testing::Reply;
using ::testing::ElementsAreArray;

constexpr char kGameSessions[] = "/launcher/v1/game-sessions";

using ql::launch::test::log_messages;

// Kept as a local name so the tests read files under the fixture's folders without spelling out
// the helper's namespace each time.
std::string read_text(const fs::path& path) {
  return ql::testing::read_file(path);
}

// The line without its elapsed time ("...; elapsed=12ms" -> "...; elapsed").
std::string without_elapsed(std::string line) {
  // The searched text is ten characters long and nine are kept, so the equals sign and the number
  // after it go: "started; elapsed=12ms" becomes "started; elapsed".
  const auto at = line.find("; elapsed=");
  if (at != std::string::npos) line.resize(at + 9);
  const auto after = line.find(" after ");
  // The word "after" may stand in other log lines, so only lines that begin with "runtime
  // verified" are rewritten. "runtime verified after 35 ms; checking" becomes "runtime verified
  // after N ms; checking". Such a line must contain " ms;", because substr throws when the search
  // finds nothing.
  if (after != std::string::npos && line.starts_with("runtime verified")) {
    line = "runtime verified after N" + line.substr(line.find(" ms;"));
  }
  return line;
}

// A signed-in launcher with an installed game folder (the fake game under the game's image
// name, both runtime binaries) and the production wiring of Play, with the neighbours not built
// yet stood in by the test: the runtime files install answers version 1.2.3.
class SecureLaunch : public ql::auth::test::AccountsFixture {
 public:
  // The refusal table's cases arrange the fixture through a reference to it.
  using AccountsFixture::accounts;
  using AccountsFixture::fake;
  using AccountsFixture::proc_folder;
  using AccountsFixture::state;

  SecureLaunch() {
    // A promise can be set only once and a second set_value throws, so only the first exit is
    // passed on. In a test that starts two games, exit_future keeps the code of the first, while
    // exit_events counts both.
    on_game_exited = [this](std::uint32_t code) {
      if (exit_events++ == 0) exited.set_value(code);
    };
    fake.add_routes(ql::testing::launch_routes());
    folders = std::make_unique<ql::testing::FixedFolders>(local / "roaming", local / "local");
    fs::create_directories(local / "local");
    fs::create_directories(proc_folder.path());
    fs::copy_file(QL_FAKE_GAME, exe);
    ql::testing::write_file(games / "Velmora.dll", "runtime");
    ql::testing::write_file(games / "winmm.dll", "proxy");
    // Gives server and the other knobs their starting values. The hooks below read those fields
    // when Play calls them, so a test changes a field and doesn't have to replace a hook.
    reset_case();
    ql::launch::SecureLaunchEnv& e = wiring.env();
    e.folders = folders.get();
    // A refusal set by a test wins over the server entry, which is returned as a copy. Changing
    // the field later doesn't alter a launch that has already asked for it.
    e.selected_server = [this]() -> std::expected<LaunchServer, std::string> {
      if (server_refusal) return std::unexpected(*server_refusal);
      return server;
    };
    // Must be saved before the next statement overwrites it. SecureLaunchRuntimeFiles puts this
    // one back to run the real install.
    production_install = e.install_runtime_files;
    // The coroutine is a static function that takes the fixture as a parameter, because parameters
    // are kept in the coroutine's frame. The captures of a lambda that is itself a coroutine live
    // in the closure and are gone once that is destroyed.
    e.install_runtime_files = [this](std::string channel, LaunchServer) {
      return stand_in_install(this, std::move(channel));
    };
    e.install_job_running = [this] { return install_running; };
    e.local_server_acknowledged = [this](std::string_view) { return warning_accepted; };
    e.start_realm_presence = [this](const std::string& realm) { presence.push_back(realm); };
    // The backend address is a bait that Play must strip: the start test checks that the game
    // doesn't see it. The record path is where that test reads back what the game was given, and 7
    // is the exit code it expects from a game that ends by itself.
    e.game.inherited_environment = {"PATH=/usr/bin",
                                    "VELMORA_BACKEND_URL=http://127.0.0.1:1",
                                    "QL_FAKE_GAME_RECORD=" + (games / "record.json").string(),
                                    "QL_FAKE_GAME_DELAY_MS=1500",
                                    "QL_FAKE_GAME_EXIT=7",
                                    "LOCALAPPDATA=" + (local / "local").string()};
    e.game.local_app_data = local / "local";
  }

  // The runtime files install as the refusal table arranges it.
  static asio::awaitable<std::expected<ql::runtime::RuntimeUpdateStatus, std::string>>
  stand_in_install(SecureLaunch* t, std::string channel) {
    // Recorded before any refusal, so the list counts the install requests and not just the
    // successful ones.
    t->runtime_channels.push_back(std::move(channel));
    // Runs after Play has begun the install and before it gets the answer, which lets a case
    // change the account in the middle of a launch.
    if (t->during_runtime_install) t->during_runtime_install();
    if (t->runtime_refusal) co_return std::unexpected(*t->runtime_refusal);
    // Reports nothing to update. Play then depends on the version alone: with runtime_version
    // empty the install succeeds and Play still refuses, for want of an approved release.
    co_return ql::runtime::RuntimeUpdateStatus{.available = false,
                                               .version = t->runtime_version,
                                               .current_sha256 = std::nullopt,
                                               .latest_sha256 = std::nullopt,
                                               .size = std::nullopt,
                                               .feed_managed = true};
  }

  void TearDown() override {
    // A game still running ends with the launcher's shut-down code, and its exit watcher is done
    // with the fixture before the fixture goes.
    (void)game_jobs.terminate_job_processes(58114);
    // Waiting is right only when a Play succeeded; without a game no exit would come and the wait
    // would end in the abort after 60 seconds. If the test has already waited, the shared future
    // answers at once.
    if (started_game) wait_for_exit();
    AccountsFixture::TearDown();
  }

  // Sends the command as the launcher's page would and blocks until the reply callback has run, so
  // the tests can treat Play as an ordinary call. The channel is what the caller expects the
  // account's policy to name.
  ql::auth::test::Outcome play(std::string channel = "stable") {
    // A promise can't be copied. Sharing it lets the callback be copied and keeps the promise
    // alive for as long as the callback is held.
    auto promise = std::make_shared<std::promise<ql::auth::test::Outcome>>();
    auto future = promise->get_future();
    EXPECT_TRUE(ql::app::dispatch_command(
        current_->context(),
        {"secure_launch",
         {{"expectedChannel", channel}},
         false,
         [promise](ql::auth::test::Outcome o) { promise->set_value(std::move(o)); }}));
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "no answer";
      std::abort();  // the launch still uses the fixture
    }
    auto answer = future.get();
    // Only an answer without an error means that a game was started, and this is what makes
    // TearDown wait for its exit.
    if (answer) started_game = true;
    return answer;
  }

  // Lists the session folders in no particular order, as directory iteration promises none. Tests
  // therefore compare counts, look for the new entry, or take the front only when a single folder
  // exists.
  std::vector<fs::path> session_folders() {
    std::vector<fs::path> found;
    const fs::path root = local / "local" / "Velmora" / "Logs" / "Sessions";
    // Before the first Play that gets far enough, the folder doesn't exist, and iterating over it
    // would throw.
    if (!fs::exists(root)) return found;
    for (const auto& e : fs::directory_iterator(root)) found.push_back(e.path());
    return found;
  }

  // May be called repeatedly, by a test and again by TearDown: a shared future keeps its value,
  // where a plain one could be read just once.
  std::uint32_t wait_for_exit() {
    if (exit_future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "no game-exited";
      std::abort();
    }
    return exit_future.get();
  }

  // Parses the newest game session request in the fake backend's log, or gives a null JSON value
  // when none was sent. Tests call it after a Play that succeeded.
  nlohmann::json last_game_session_body() {
    const auto sent = requests_to(kGameSessions);
    if (sent.empty()) return nullptr;
    return nlohmann::json::parse(sent.back().body);
  }

  ql::testing::TempDir local{"ql-play"};
  ql::testing::TempDir games{"ql-play-game"};
  // Built from games, so it has to be declared after it: members are initialised in the order of
  // their declaration.
  fs::path exe = games / "Quellmark-Win64-Shipping.exe";
  // The launcher's game, its jobs and Play as the owners keep them.
  std::atomic<std::uint32_t>& launched_pid = state.launched_game_pid;
  // This and the next two references are bound while the fixture is constructed, so launcher_ must
  // already exist when the base constructor returns.
  ql::launch::GameTracking& tracking = launcher_->owners.launch.games();
  ql::launch::GameJobs& game_jobs = launcher_->owners.launch.jobs();
  ql::app::SecureLaunchWiring& wiring = launcher_->play;
  std::promise<std::uint32_t> exited;
  // Taken from exited, which must stay declared above it. get_future may be called only once on a
  // promise, hence the shared future for the repeated waits.
  std::shared_future<std::uint32_t> exit_future = exited.get_future().share();
  bool started_game = false;
  std::atomic<int> exit_events{0};

  // Puts every knob of the refusal table back to a launch that would succeed.
  void reset_case() {
    // An official server with a located game and no folder problem. The realm cases change only
    // id, kind and name, so the target stays the official backend for them.
    server = LaunchServer{.id = "official",
                          .kind = ServerKind::official,
                          .realm_name = std::nullopt,
                          .host_public_key = std::nullopt,
                          .target = ql::backend::BackendTarget::official(),
                          .game_exe = exe,
                          .folder_problem = std::nullopt};
    server_refusal.reset();
    runtime_refusal.reset();
    runtime_version = "1.2.3";
    during_runtime_install = {};
    install_running = false;
    warning_accepted = false;
    signed_in = true;
    channel = "stable";
    // Cases delete real files: the game, the proxy file or the process folder. Each is put back
    // here, or the following cases would be refused for the wrong reason.
    if (!fs::exists(exe)) fs::copy_file(QL_FAKE_GAME, exe);
    fs::create_directories(proc_folder.path());
    ql::testing::write_file(games / "winmm.dll", "proxy");
    // Undoes the case that publishes a running game with process id 1. A record with another id
    // isn't meant by this call.
    tracking.clear_if_current(1);
  }

  LaunchServer server;
  // Holds the launch lock for as long as it has a value. reset_case leaves it alone, so the test
  // that fills it must also empty it.
  std::optional<ql::core::AsyncSemaphore::Permit> held_permit;
  // This and channel are read by the refusal test's loop and not by the hooks: one decides whether
  // an account is seeded, the other is passed to play.
  bool signed_in = true;
  std::string channel = "stable";
  int accounts_made = 0;
  std::optional<std::string> server_refusal;
  std::optional<std::string> runtime_refusal;
  std::optional<std::string> runtime_version = "1.2.3";
  std::function<void()> during_runtime_install;
  bool install_running = false;
  bool warning_accepted = false;
  std::vector<std::string> runtime_channels;
  std::vector<std::string> presence;
  // The wiring's own runtime files install, put back by the tests of the real install.
  std::function<asio::awaitable<std::expected<ql::runtime::RuntimeUpdateStatus, std::string>>(
      std::string, LaunchServer)>
      production_install;
};

// Walks a table of launches that differ from a good one in what arrange sets. The first five are
// refused before a session folder is made and the others after it, so a check moved across that
// point fails here even if its answer is unchanged.
TEST_F(SecureLaunch, RefusesInTheOrderOfItsChecks) {
  struct Case {
    std::string name;
    std::function<void(SecureLaunch&)> arrange;
    std::string answer;
    bool folder_made;  // the refusal comes after the session folder was made
  };
  // Turns the server into a realm and leaves its host key unset. Alone that is the missing key
  // case; cases that should get further must set the key.
  const auto realm = [](SecureLaunch& t) {
    t.server.id = "realm-1";
    t.server.kind = ServerKind::velmora_realm;
    t.server.realm_name = "Emberfall";
  };
  // Builds an arrange step that queues the given reply for the game session request, the point
  // where the server itself can refuse the launch.
  const auto game_session = [](Reply reply) {
    return [reply](SecureLaunch& t) { t.fake.push("POST", kGameSessions, reply); };
  };
  const std::vector<Case> cases = {
      {"another launch holds the lock",
       [](SecureLaunch& t) { t.held_permit = t.state.launch_lock()->try_acquire(); },
       "A launch is already being prepared. Please wait a moment.", false},
      {"an install job runs (before the realm's missing key)",
       [realm](SecureLaunch& t) {
         // Two things are wrong at once here: the realm has no host key and an install runs. The
         // answer names the install, which proves that it is checked first.
         realm(t);
         t.install_running = true;
       },
       "Wait for the game download or repair to finish.", false},
      {"the server entry is refused",
       [](SecureLaunch& t) { t.server_refusal = "Enter a valid server address."; },
       "Enter a valid server address.", false},
      {"local server warning not accepted",
       [](SecureLaunch& t) {
         // The warning hook answers false after reset_case, so a local server is refused until a
         // test sets warning_accepted.
         t.server.id = "s-0123456789ab";
         t.server.kind = ServerKind::local;
         t.server.target =
             ql::backend::BackendTarget::custom_server("s-0123456789ab", "http://127.0.0.1:9");
       },
       "Read and accept the local server warning first.", false},
      {"realm without a pinned host key", realm, "REALM_HOST_KEY_REQUIRED", false},
      {"runtime install refused",
       [](SecureLaunch& t) { t.runtime_refusal = "Couldn't download the runtime."; },
       "Couldn't download the runtime.", true},
      {"no approved runtime release", [](SecureLaunch& t) { t.runtime_version.reset(); },
       "No approved runtime release is available for Play.", true},
      {"sign-out while the runtime installs",
       [](SecureLaunch& t) {
         // Advancing the generation marks the account's session as changed while Play waits for
         // the install. Play has to notice this when it resumes rather than start a game for the
         // earlier session.
         t.during_runtime_install = [&t] {
           t.accounts.sessions().lock_session_generation().advance("official");
         };
       },
       "Your account session changed. Please try again.", true},
      {"folder problem of the server",
       [](SecureLaunch& t) { t.server.folder_problem = "Choose this server's own folder."; },
       "Choose this server's own folder.", true},
      {"no game located", [](SecureLaunch& t) { t.server.game_exe.reset(); },
       "Locate your Quellmark installation first.", true},
      {"game executable missing", [](SecureLaunch& t) { fs::remove(t.exe); },
       "Your Quellmark installation is missing. Locate it again.", true},
      {"runtime binary missing", [](SecureLaunch& t) { fs::remove(t.games / "winmm.dll"); },
       "Runtime binaries are missing or corrupted. Repair your installation.", true},
      {"the game already runs", [](SecureLaunch& t) { t.tracking.publish("official", 1); },
       "Quellmark is already running.", true},
      {"the process list cannot be read", [](SecureLaunch& t) { fs::remove(t.proc_folder.path()); },
       "Couldn't check running processes.", true},
      {"not signed in", [](SecureLaunch& t) { t.signed_in = false; },
       "Your session expired. Sign in again.", true},
      {"policy not available",
       [](SecureLaunch& t) {
         t.fake.push("GET", "/launcher/v1/policy", Reply::error(500, "INTERNAL"));
       },
       "Couldn't verify your account access. Check your connection and try again.", true},
      {"policy channel changed", [](SecureLaunch& t) { t.channel = "beta"; },
       "Your account access changed. Press Play again to pick up the new settings.", true},
      {"unknown diagnostics profile",
       [](SecureLaunch& t) {
         // The channel in this policy equals the one play sends, so the channel check passes and
         // the launch gets as far as the profile, which isn't a known one.
         t.fake.push("GET", "/launcher/v1/policy",
                     Reply::json(200, R"({"policyVersion":"1","roles":["player"],)"
                                      R"("channel":"stable","managedFeatureIds":[],)"
                                      R"("logUpload":{"auto":false},"zodudEnforcement":"standard",)"
                                      R"("diagnosticsProfile":"VERBOSE","coopHunts":false})"));
       },
       "The server returned an invalid diagnostics policy.", true},
      {"realm owner changed",
       [realm, game_session](SecureLaunch& t) {
         realm(t);
         // With a key set the realm passes the host key check, so the refusal comes from the
         // server's 409 reply.
         t.server.host_public_key = "";
         game_session(Reply::json(409, R"({"error":{"code":"REALM_OWNER_CHANGED"}})"))(t);
       },
       "REALM_OWNER_CHANGED", true},
      {"realm join requested",
       game_session(Reply::json(409, R"({"error":{"code":"REALM_JOIN_REQUESTED"}})")),
       "REALM_JOIN_REQUESTED", true},
      {"realm banned", game_session(Reply::json(403, R"({"error":{"code":"REALM_BANNED"}})")),
       "You cannot join this realm.", true},
      {"game session refused", game_session(Reply::html(502)),
       "Couldn't request a game session. (server status 502)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case on a fresh launcher state over the same fake backend.
    reset_case();
    // Comes after the reset, which would wipe it out, and before the sign-in and Play, so queued
    // replies and changed fields are in place when the launch starts.
    c.arrange(*this);
    if (signed_in) {
      seed_signed_in("ada" + std::to_string(++accounts_made) + "@example.com", "Ada");
    } else {
      // An earlier case has left its account in the store, so being signed out has to be brought
      // about by clearing it.
      ASSERT_TRUE(accounts.store().clear(official()));
    }
    // Folders of earlier cases stay on disk, so the check below is on the growth: with 3 before, a
    // late refusal gives 4 and an early one leaves 3.
    const auto before = session_folders().size();
    const std::uint32_t pid_before = launched_pid.load();
    EXPECT_EQ(sentence(play(channel)), c.answer);
    const auto folders_now = session_folders();
    EXPECT_EQ(folders_now.size(), before + (c.folder_made ? 1 : 0));
    EXPECT_EQ(launched_pid.load(), pid_before) << "no game was started";
    // A refused Play must give its permit back, or no later one could start. Only the case in
    // which the test holds the lock itself expects 0.
    EXPECT_EQ(state.launch_lock()->available(), held_permit ? 0u : 1u);
    EXPECT_EQ(state.runtime_install_lock()->available(), 1u);
    // Released only after the check above. If it were kept, every later case would be told that a
    // launch is already being prepared.
    held_permit.reset();
  }
}

TEST_F(SecureLaunch, StartsTheGameWatchesItAndRecordsItsExit) {
  seed_signed_in("ada@example.com", "Ada");
  const auto answer = play();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, nullptr);
  // Has to be read before the wait for the exit, since the process id returns to 0 once the game
  // has ended.
  EXPECT_NE(launched_pid.load(), 0u);
  EXPECT_EQ(tracking.current_game_record(), "official");
  EXPECT_EQ(runtime_channels, std::vector<std::string>{"stable"});
  // Both locks are free again although the game hasn't been waited for: they cover the preparation
  // and not the time the game runs.
  EXPECT_EQ(state.launch_lock()->available(), 1u);
  EXPECT_EQ(state.runtime_install_lock()->available(), 1u);

  // What the server was asked to approve.
  const auto body = last_game_session_body();
  EXPECT_EQ(body["runtimeChannel"], "stable");
  EXPECT_EQ(body["runtimeManifestVersion"], "1.2.3");
  // Stops the test on a wrong count, because the next lines index both entries.
  ASSERT_EQ(body["runtimeArtifacts"].size(), 2u);
  EXPECT_EQ(body["runtimeArtifacts"][0]["name"], "Velmora.dll");
  EXPECT_EQ(body["runtimeArtifacts"][1]["name"], "winmm.dll");
  EXPECT_EQ(body["launcher"]["version"], std::string(ql::config::kVersion));
  EXPECT_FALSE(body.contains("realm"));

  EXPECT_EQ(wait_for_exit(), 7u);
  EXPECT_EQ(launched_pid.load(), 0u);
  const auto folders_now = session_folders();
  ASSERT_EQ(folders_now.size(), 1u);
  const fs::path session = folders_now.front();

  const auto m = nlohmann::json::parse(read_text(session / "metadata.json"));
  // The folder's name is the session id, which ties the metadata to the place where it lies.
  EXPECT_EQ(m["launchSessionId"], session.filename().string());
  EXPECT_EQ(m["displayName"], "Ada");
  EXPECT_EQ(m["channel"], "stable");
  EXPECT_EQ(m["authScope"], "official");
  EXPECT_EQ(m["gameExePath"], exe.string());
  EXPECT_EQ(m["exitCode"], 7);
  EXPECT_TRUE(m["exitedAt"].is_string());
  EXPECT_FALSE(m["accountId"].get<std::string>().empty());

  const auto record = nlohmann::json::parse(read_text(games / "record.json"));
  // The expected list is made by the production function from the account id in the metadata. This
  // checks that the arguments reach the process intact and in order, not how they are worded.
  EXPECT_THAT(record["arguments"].get<std::vector<std::string>>(),
              ElementsAreArray(ql::launch::game_arguments(
                  {.user_id = m["accountId"],
                   .display_name = "Ada",
                   .exchange_code = ql::testing::exchange_code_for(1)})));
  EXPECT_EQ(record["environment"]["VELMORA_RUNTIME_PROFILE"], "production");
  EXPECT_FALSE(record["environment"].contains("VELMORA_BACKEND_URL"));
  EXPECT_EQ(record["settingsFile"], ql::launch::borderless_settings_text(""));

  // Timings differ from run to run, so they are taken out before lines are compared.
  std::vector<std::string> lines;
  for (auto& line : log_messages(session)) lines.push_back(without_elapsed(line));
  const std::vector<std::string> opening = {
      "play preparation started; verifying signed runtime",
      "runtime verified after N ms; checking install and account",
      "co-op off for this Play: co-op hunts are off on this server", "play requested for Ada"};
  // Guards the range of four lines taken below, which would run past the end of a shorter log.
  ASSERT_GE(lines.size(), opening.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4), opening);
  // From here on lines are looked up anywhere in the log, as their place isn't fixed; only the
  // opening four and the final exit line are checked by position.
  EXPECT_THAT(lines, ::testing::Contains(
                         "co-op transport not started (co-op off); dedicated hubs and hunts only"));
  EXPECT_THAT(
      lines, ::testing::Contains("process started (Cindermoor arrival not yet verified); elapsed"));
  EXPECT_EQ(lines.back(), "exited (code 7)");
}

TEST_F(SecureLaunch, ARealmGameCarriesTheRealmAndStartsItsPresence) {
  seed_signed_in("ada@example.com", "Ada");
  server.id = "realm-1";
  server.kind = ServerKind::velmora_realm;
  server.realm_name = "Emberfall";
  server.host_public_key = "host-key-1";
  ASSERT_TRUE(play().has_value());
  const auto body = last_game_session_body();
  EXPECT_EQ(body["realm"], (nlohmann::json{{"name", "Emberfall"}, {"knownHostKey", "host-key-1"}}));
  EXPECT_EQ(presence, std::vector<std::string>{"Emberfall"});
  // The record says "official" and not "realm-1", as this realm is reached through the official
  // backend.
  EXPECT_EQ(tracking.current_game_record(), "official");
  // Ending the launcher's jobs ends the game with the shut-down code.
  ASSERT_TRUE(game_jobs.terminate_job_processes(58114));
  // The code is the one given to the termination and not the fake game's own 7, so the game was
  // ended from outside.
  EXPECT_EQ(wait_for_exit(), 58114u);
  const auto m = nlohmann::json::parse(read_text(session_folders().front() / "metadata.json"));
  EXPECT_EQ(m["exitCode"], 58114);
}

TEST_F(SecureLaunch, ASecondPlayWhileTheGameRunsIsRefusedByTheRunningGame) {
  seed_signed_in("ada@example.com", "Ada");
  ASSERT_TRUE(play().has_value());
  // The first Play has already released the launch lock, so this refusal comes from the running
  // game and not from a launch in preparation.
  EXPECT_EQ(sentence(play()), "Quellmark is already running.");
  // The running game is checked after the session folder is made, so the refused Play leaves a
  // folder too.
  EXPECT_EQ(session_folders().size(), 2u);
  // Ends the launched game with a code of its own, different from the shut-down code 58114, so the
  // exit shows which call ended it.
  ASSERT_TRUE(game_jobs.end_launched_game(58116));
  EXPECT_EQ(wait_for_exit(), 58116u);
}

// Play with the wiring's own runtime files install against the fake backend's signed runtime
// feed on "stable", signed by a key made for this run that the launcher's settings name. The game
// folder starts with older runtime files ("runtime", "proxy").
class SecureLaunchRuntimeFiles : public SecureLaunch {
 public:
  using AccountsFixture::settings;

  SecureLaunchRuntimeFiles() {
    wiring.env().install_runtime_files = production_install;
    settings.runtime.update_public_key = signer.public_key_base64();
    fake.add_routes(releases.routes());
  }

  // The version is part of the contents, so two releases differ in their bytes, and neither equals
  // the "runtime" and "proxy" files the folder starts with.
  static std::string main_file(const std::string& version) { return "runtime " + version; }
  static std::string proxy_file(const std::string& version) { return "proxy " + version; }

  // Release `version` (Velmora.dll and winmm.dll) for `build`; the main file signed by
  // `main_signer`, the extra by the key the launcher trusts.
  void publish(const std::string& version, const ql::testing::TestSigner& main_signer,
               std::uint32_t build = ql::runtime::kSupportedGameBuild) {
    const std::string main = main_file(version);
    // Chooses the key by content: bytes equal to the main file go to main_signer, anything else to
    // signer. This needs the main and proxy texts to differ, as "runtime 2.0.0" and "proxy 2.0.0"
    // do.
    const ql::testing::RuntimeSigner sign = [this, &main_signer,
                                             main](std::span<const std::uint8_t> data) {
      const bool is_main =
          std::string_view(reinterpret_cast<const char*>(data.data()), data.size()) == main;
      return ql::core::encode_base64((is_main ? main_signer : signer).sign(data));
    };
    releases.publish("stable",
                     {.version = version,
                      .target_changelist = build,
                      .main = ql::testing::bytes_of(main),
                      .extras = {{"winmm.dll", ql::testing::bytes_of(proxy_file(version))}}},
                     sign);
  }

  // Positions in the fake backend's request log of the runtime file downloads and of the game
  // session request.
  std::vector<std::size_t> positions_of(std::string_view prefix) {
    std::vector<std::size_t> found;
    const auto all = fake.requests();
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i].path.starts_with(prefix)) found.push_back(i);
    }
    return found;
  }
  static constexpr std::string_view kRuntimeFiles = "/launcher/v1/runtime/files/";

  // A copy of the game that this launcher did not start, in the process list.
  void another_game_runs() {
    // Imitates a process folder with number 4242 whose exe link names the game. The link's target
    // needn't exist. Creating the link twice throws, so the process folder must be emptied between
    // uses.
    const fs::path process = proc_folder.path() / "4242";
    fs::create_directories(process);
    fs::create_symlink("/games/Quellmark-Win64-Shipping.exe", process / "exe");
  }

  ql::testing::TestSigner signer;
  ql::testing::TestSigner stranger;
  ql::testing::RuntimeReleases releases{fake.url()};
};

TEST_F(SecureLaunchRuntimeFiles, InstallsTheSignedReleaseBeforeTheGameStarts) {
  seed_signed_in("ada@example.com", "Ada");
  publish("2.0.0", signer);
  const auto answer = play();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_NE(launched_pid.load(), 0u);

  EXPECT_EQ(read_text(games / "Velmora.dll"), main_file("2.0.0"));
  EXPECT_EQ(read_text(games / "winmm.dll"), proxy_file("2.0.0"));
  // The replaced main file is kept as a backup, and the check below makes sure that the temporary
  // new file is gone after the install.
  EXPECT_EQ(read_text(games / "Velmora.dll.bak"), "runtime");
  EXPECT_FALSE(fs::exists(games / "Velmora.dll.new"));

  // Both files were fetched before the server was asked for the game session, which approves
  // the installed release and the digests of the files now in the folder.
  const auto downloads = positions_of(kRuntimeFiles);
  const auto sessions = positions_of(kGameSessions);
  ASSERT_EQ(downloads.size(), 2u);
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_LT(downloads.back(), sessions.front());
  const auto body = last_game_session_body();
  EXPECT_EQ(body["runtimeManifestVersion"], "2.0.0");
  // Hashes the files on disk rather than the published bytes, so the digests sent for approval
  // must describe what the game will load.
  EXPECT_EQ(body["runtimeArtifacts"][0]["sha256"],
            *ql::runtime::hash_runtime_file(games / "Velmora.dll"));
  EXPECT_EQ(body["runtimeArtifacts"][1]["sha256"],
            *ql::runtime::hash_runtime_file(games / "winmm.dll"));
  EXPECT_EQ(state.runtime_install_lock()->available(), 1u);

  // The next Play finds the files current and downloads nothing.
  EXPECT_EQ(wait_for_exit(), 7u);
  // Possible only after the exit above, because a running game refuses Play.
  ASSERT_TRUE(play().has_value());
  // The request log still holds the first Play's two downloads, so a total of 2 means that the
  // second Play added none.
  EXPECT_EQ(positions_of(kRuntimeFiles).size(), 2u);
}

TEST_F(SecureLaunchRuntimeFiles, ARefusedReleaseRefusesPlayAndStartsNoGame) {
  struct Case {
    std::string name;
    std::function<void(SecureLaunchRuntimeFiles&)> arrange;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"the main file is signed by another key",
       [](SecureLaunchRuntimeFiles& t) { t.publish("2.0.0", t.stranger); },
       "Runtime update signature verification failed."},
      {"the launcher trusts no runtime key",
       [](SecureLaunchRuntimeFiles& t) {
         // The release itself is good, so the refusal can only come from the trusted key that is
         // removed next.
         t.publish("2.0.0", t.signer);
         t.settings.runtime.update_public_key.clear();
       },
       "Runtime update public key has the wrong size."},
      {"the release is made for another game build",
       [](SecureLaunchRuntimeFiles& t) { t.publish("2.0.0", t.signer, 647471); },
       "Runtime update does not match the supported game build."},
      {"nothing is published", [](SecureLaunchRuntimeFiles& t) { t.releases.withdraw("stable"); },
       "No runtime update is published for this channel."},
      {"the game runs and the files are not current",
       [](SecureLaunchRuntimeFiles& t) {
         // The folder holds "runtime", so version 2.0.0 would have to be installed, and that is
         // refused while a copy of the game runs.
         t.publish("2.0.0", t.signer);
         t.another_game_runs();
       },
       "Close Quellmark and its dedicated server before updating the runtime."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_case();
    // reset_case knows nothing of the key, the extra process or the main file, so the next lines
    // restore them for each case.
    settings.runtime.update_public_key = signer.public_key_base64();
    fs::remove_all(proc_folder.path());
    fs::create_directories(proc_folder.path());
    ql::testing::write_file(games / "Velmora.dll", "runtime");
    c.arrange(*this);
    seed_signed_in("ada" + std::to_string(++accounts_made) + "@example.com", "Ada");
    // Drops the requests of earlier cases and of the sign-in, so the check below speaks of this
    // Play alone.
    fake.clear_requests();
    const auto before = session_folders();

    EXPECT_EQ(sentence(play()), c.answer);
    EXPECT_EQ(launched_pid.load(), 0u) << "no game was started";
    EXPECT_TRUE(requests_to(kGameSessions).empty());
    // A refused release must leave the installed main file as it was, whichever check turned it
    // down.
    EXPECT_EQ(read_text(games / "Velmora.dll"), "runtime");
    EXPECT_EQ(state.launch_lock()->available(), 1u);
    EXPECT_EQ(state.runtime_install_lock()->available(), 1u);
    const auto after = session_folders();
    ASSERT_EQ(after.size(), before.size() + 1);
    fs::path session;
    // The folder that wasn't there before this Play is its session. The count checked above makes
    // it the only new one.
    for (const auto& folder : after) {
      if (std::find(before.begin(), before.end(), folder) == before.end()) session = folder;
    }
    EXPECT_THAT(log_messages(session),
                ::testing::Contains("runtime preparation failed: " + c.answer));
  }
}

TEST(SecureLaunchRules, ProfilesFeaturesHostKeysAndCoopReasons) {
  using ql::launch::diagnostics_profile;
  EXPECT_EQ(diagnostics_profile(true, "PRODUCTION"), "production");
  EXPECT_EQ(diagnostics_profile(true, "DEVELOPMENT"), "development");
  EXPECT_EQ(diagnostics_profile(false, "anything"), "production");
  // The match is exact: the lower-case form that the function itself returns is refused, and so is
  // a trailing space.
  for (const char* bad : {"development", "", "PRODUCTION "}) {
    EXPECT_EQ(diagnostics_profile(true, bad).error(), ql::launch::kInvalidDiagnostics) << bad;
  }
  EXPECT_EQ(ql::launch::managed_feature_ids(false, {"a"}), std::vector<std::string>{});
  EXPECT_EQ(ql::launch::managed_feature_ids(true, {"a"}), std::vector<std::string>{"a"});
  // A key that is set satisfies a realm, and an official server needs none; only a realm with no
  // key at all is refused.
  EXPECT_TRUE(ql::launch::require_realm_host_key(ServerKind::velmora_realm, ""));
  EXPECT_TRUE(ql::launch::require_realm_host_key(ServerKind::official, std::nullopt));
  EXPECT_EQ(ql::launch::require_realm_host_key(ServerKind::velmora_realm, std::nullopt).error(),
            "REALM_HOST_KEY_REQUIRED");

  ql::testing::TempDir local{"ql-coop"};
  // Fixes the folder in which the flag file is looked for, so the calls below differ only in the
  // wish and the server's kind.
  const auto reason = [&](bool wish, ServerKind kind) {
    return ql::launch::coop_off_reason(wish, kind, local.path().string());
  };
  // Both the wish and the local kind would turn co-op off here, and the wish is named, so it is
  // tested first. The next line turns it on and the server's kind becomes the reason.
  EXPECT_EQ(reason(false, ServerKind::local), "co-op hunts are off on this server");
  EXPECT_EQ(reason(true, ServerKind::local), "the selected server is a local realm");
  EXPECT_EQ(reason(true, ServerKind::official),
            "the co-op transport is not part of this launcher build");
  fs::create_directories(local / "Velmora" / "DISABLE_COOP_TRANSPORT.flag");
  EXPECT_EQ(reason(true, ServerKind::official),
            "the co-op transport is not part of this launcher build")
      << "a folder of that name is no kill switch";
  // Removes only the innermost folder. Its parent stays, and the flag is then written there as a
  // regular file.
  fs::remove(local / "Velmora" / "DISABLE_COOP_TRANSPORT.flag");
  ql::testing::write_file(local / "Velmora" / "DISABLE_COOP_TRANSPORT.flag", "");
  // The flag is reported ahead of the transport that this build lacks, though both apply.
  EXPECT_EQ(reason(true, ServerKind::official), "DISABLE_COOP_TRANSPORT.flag is present");
  // Without a local data folder there is nowhere to look for the flag, so the build's reason is
  // given although the file from above still exists.
  EXPECT_EQ(ql::launch::coop_off_reason(true, ServerKind::official, std::nullopt),
            "the co-op transport is not part of this launcher build");
}

}  // namespace
