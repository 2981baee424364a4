#include "launch/game_start.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>

#include "launch/game_jobs.hpp"
#include "launch/game_settings.hpp"
#include "logs/launcher_log.hpp"
#include "testing/support/temp_dir.hpp"
#include "tests/launch/launcher_log_lines.hpp"

namespace {

namespace fs = std::filesystem;
using ql::launch::GameStartRequest;
using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;

constexpr auto kLong = std::chrono::seconds(60);
// The exit code the tests end a running game with when its watchers go.
constexpr std::uint32_t kEndedWithTheWatchers = 58114;

using ql::launch::test::log_messages;

std::string read_text(const fs::path& path) {
  return ql::testing::read_file(path);
}

// A game folder holding the fake game under the game's image name, a session folder, the
// launcher's jobs and launched-game record, and the hooks the start calls, recorded.
class GameStart : public ::testing::Test {
 protected:
  ql::testing::TempDir games{"ql-game"};
  ql::testing::TempDir session{"ql-session"};
  ql::testing::TempDir local{"ql-local"};
  fs::path exe = games / "Quellmark-Win64-Shipping.exe";
  fs::path record = games / "record.json";
  ql::launch::GameJobs game_jobs;
  ql::platform::ProcessJobs& jobs = game_jobs.processes();
  std::atomic<std::uint32_t> launched_pid{0};
  ql::launch::GameTracking tracking{launched_pid};
  ql::logs::SessionLogState session_logs;
  std::atomic<int> transport_shutdowns{0};
  std::atomic<int> presence_stops{0};
  std::promise<std::uint32_t> exited;
  std::atomic<int> exit_events{0};
  std::vector<std::string> game_env = {"QL_FAKE_GAME_DELAY_MS=forever"};
  // Last: its end waits for the watchers, which use the members above.
  std::optional<ql::launch::GameExitWatchers> watchers{
      std::in_place,
      [this] { (void)jobs.terminate(kEndedWithTheWatchers, ql::platform::JobKind::game); }};

  GameStart() { fs::copy_file(QL_FAKE_GAME, exe); }

  ql::launch::GameStartEnv env() {
    std::vector<std::string> inherited = {"PATH=/usr/bin",
                                          "velmora_runtime_profile=x",
                                          "VELMORA_BACKEND_URL=http://127.0.0.1:1",
                                          "VELMORA_DEBUG_DAMAGE_MULTIPLIER=9",
                                          "LOCALAPPDATA=" + local.path().string(),
                                          "QL_FAKE_GAME_RECORD=" + record.string()};
    inherited.insert(inherited.end(), game_env.begin(), game_env.end());
    return {.jobs = &jobs,
            .exit = {.tracking = &tracking,
                     .session_logs = &session_logs,
                     .shutdown_transport_if_idle = [this] { ++transport_shutdowns; },
                     .stop_realm_presence = [this] { ++presence_stops; },
                     .game_exited =
                         [this](std::uint32_t code) {
                           if (exit_events++ == 0) exited.set_value(code);
                         }},
            .watchers = &*watchers,
            .inherited_environment = inherited,
            .local_app_data = local.path(),
            .start_coop_transport = {},
            .server_address_accepted =
                [](std::string_view url) { return url == "http://127.0.0.1:7777"; },
            .crash_check = std::chrono::milliseconds(500)};
  }

  GameStartRequest request(std::string display_name = "Ash Grey") {
    return {.game_exe = exe,
            .sign_in = {.user_id = "user-1",
                        .display_name = std::move(display_name),
                        .exchange_code = "code-1"},
            .runtime_profile = "production",
            .launch_scope = "official",
            .backend_url = std::nullopt,
            .session_folder = session.path(),
            .metadata = {.launch_session_id = "s-1",
                         .started_at = "2026-01-01T00:00:00.000Z",
                         .account_id = "user-1",
                         .display_name = "Ash Grey",
                         .game_exe_path = exe.string(),
                         .channel = "stable",
                         .auth_scope = "official",
                         .exit_code = std::nullopt,
                         .exited_at = std::nullopt}};
  }

  std::uint32_t wait_for_exit_event() {
    auto future = exited.get_future();
    if (future.wait_for(kLong) != std::future_status::ready) {
      ADD_FAILURE() << "no game-exited";
      std::abort();  // the watcher still uses this fixture
    }
    return future.get();
  }

  nlohmann::json metadata() { return nlohmann::json::parse(read_text(session / "metadata.json")); }
  nlohmann::json recorded() { return nlohmann::json::parse(read_text(record)); }
};

TEST_F(GameStart, StartsTheGameAsAskedAndReportsItsEnd) {
  game_env = {"QL_FAKE_GAME_DELAY_MS=1500", "QL_FAKE_GAME_EXIT=5"};
  const auto started = ql::launch::launch_game(env(), request());
  ASSERT_TRUE(started) << started.error();
  // Published: the game is the launcher's running game under its launch scope.
  EXPECT_NE(launched_pid.load(), 0u);
  EXPECT_EQ(tracking.current_game_record(), "official");
  EXPECT_EQ(ql::logs::session_log_path(session_logs), session.path());
  EXPECT_EQ(tracking.game_process_running(), true);
  const std::uint32_t pid = launched_pid.load();

  EXPECT_EQ(wait_for_exit_event(), 5u);
  EXPECT_EQ(launched_pid.load(), 0u);
  EXPECT_EQ(tracking.current_game_record(), std::nullopt);
  EXPECT_EQ(ql::logs::session_log_path(session_logs), std::nullopt);
  EXPECT_EQ(presence_stops.load(), 1);
  EXPECT_EQ(transport_shutdowns.load(), 1);

  const auto game = recorded();
  EXPECT_THAT(game["arguments"].get<std::vector<std::string>>(),
              ElementsAreArray(ql::launch::game_arguments(request().sign_in)));
  const auto environment = game["environment"];
  EXPECT_EQ(environment["VELMORA_RUNTIME_PROFILE"], "production");
  EXPECT_EQ(environment["PATH"], "/usr/bin");
  for (const char* dropped :
       {"velmora_runtime_profile", "VELMORA_BACKEND_URL", "VELMORA_DEBUG_DAMAGE_MULTIPLIER"}) {
    EXPECT_FALSE(environment.contains(dropped)) << dropped;
  }
  EXPECT_EQ(game["settingsFile"], ql::launch::borderless_settings_text(""));
  EXPECT_EQ(fs::path(game["workingFolder"].get<std::string>()), games.path());

  const auto m = metadata();
  EXPECT_EQ(m["exitCode"], 5);
  EXPECT_TRUE(m["exitedAt"].is_string());
  EXPECT_EQ(m["launchSessionId"], "s-1");
  EXPECT_EQ(log_messages(session.path()),
            (std::vector<std::string>{"borderless display: settings file updated",
                                      "process created (pid " + std::to_string(pid) + ")",
                                      "post-spawn crash check passed; monitoring in background",
                                      "exited (code 5)"}));
}

// A game killed by a fault of its own is recorded with a crash code, as the history shows it.
TEST_F(GameStart, AGameEndedByASignalIsRecordedAsACrash) {
  game_env = {"QL_FAKE_GAME_DELAY_MS=800", "QL_FAKE_GAME_SIGNAL=" + std::to_string(SIGSEGV)};
  const auto started = ql::launch::launch_game(env(), request());
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(wait_for_exit_event(), 0xC0000005u);
  EXPECT_EQ(metadata()["exitCode"], 3221225477u);
  EXPECT_THAT(log_messages(session.path()), Contains("exited (code 3221225477)"));
}

TEST_F(GameStart, EndingTheGamesJobEndsItWithTheCodeOfTheReason) {
  ASSERT_TRUE(ql::launch::launch_game(env(), request()));
  ql::launch::JobControl& job_control = game_jobs;
  ASSERT_TRUE(job_control.end_launched_game(58116));
  EXPECT_EQ(wait_for_exit_event(), 58116u);
  EXPECT_EQ(metadata()["exitCode"], 58116);
  EXPECT_THAT(log_messages(session.path()), Contains("exited (code 58116)"));
  EXPECT_TRUE(job_control.terminate_job_processes(58114)) << "nothing left to end";
}

TEST_F(GameStart, EndingTheWatchersEndsTheRunningGameAndRecordsItsExitFirst) {
  ASSERT_TRUE(ql::launch::launch_game(env(), request()));
  const std::uint32_t pid = launched_pid.load();
  watchers.reset();
  // The watcher has finished: the exit is recorded before the owner of its hooks goes.
  EXPECT_EQ(exit_events.load(), 1);
  EXPECT_EQ(metadata()["exitCode"], kEndedWithTheWatchers);
  EXPECT_EQ(launched_pid.load(), 0u);
  EXPECT_NE(::kill(static_cast<pid_t>(pid), 0), 0) << "the game still runs";
}

TEST_F(GameStart, AGameThatEndsDuringTheCrashCheckIsAnsweredAndUnpublished) {
  game_env = {"QL_FAKE_GAME_EXIT=1"};
  auto e = env();
  e.crash_check = kLong;  // the check ends when the game does
  EXPECT_EQ(ql::launch::launch_game(e, request()).error(),
            "Quellmark exited immediately (code: 1).");
  EXPECT_EQ(launched_pid.load(), 0u);
  EXPECT_EQ(tracking.current_game_record(), std::nullopt);
  EXPECT_EQ(ql::logs::session_log_path(session_logs), std::nullopt);
  EXPECT_EQ(transport_shutdowns.load(), 1);
  EXPECT_EQ(presence_stops.load(), 0);
  EXPECT_EQ(exit_events.load(), 0) << "no game-exited for a game that never got going";
  EXPECT_EQ(metadata()["exitCode"], 1);
  EXPECT_TRUE(metadata()["exitedAt"].is_string());
  EXPECT_THAT(log_messages(session.path()), Contains("exited immediately (code 1)"));
}

TEST_F(GameStart, NoDisplayNameSplitsOrAddsAnArgument) {
  game_env = {};
  auto e = env();
  e.crash_check = kLong;
  for (const std::string name :
       {"Ash", "Ash Grey", "say \"hi\"", "back\\slash\\", "\" -AUTH_LOGIN=evil", "-server", ""}) {
    SCOPED_TRACE(name);
    fs::remove(record);
    ASSERT_EQ(ql::launch::launch_game(e, request(name)).error(),
              "Quellmark exited immediately (code: 0).");
    const auto args = recorded()["arguments"].get<std::vector<std::string>>();
    ASSERT_EQ(args.size(), 13u);
    EXPECT_EQ(args[8], "-epicusername=" + name);
    EXPECT_THAT(args, ElementsAreArray(ql::launch::game_arguments(request(name).sign_in)));
  }
}

TEST_F(GameStart, ALocalServerGetsItsAddressOnlyWhenTheCheckAcceptsIt) {
  game_env = {};
  auto e = env();
  e.crash_check = kLong;
  auto local_request = request();
  local_request.launch_scope = "local-1";
  local_request.runtime_profile = "development";
  local_request.backend_url = "http://127.0.0.1:7777";
  ASSERT_FALSE(ql::launch::launch_game(e, local_request));  // exits at once with code 0
  const auto environment = recorded()["environment"];
  EXPECT_EQ(environment["VELMORA_BACKEND_URL"], "http://127.0.0.1:7777");
  EXPECT_EQ(environment["VELMORA_RUNTIME_PROFILE"], "development");
}

TEST_F(GameStart, RefusalsComeBeforeTheGameRuns) {
  struct Case {
    const char* name;
    std::function<void(GameStartRequest&, ql::launch::GameStartEnv&)> change;
    std::string answer;
    std::optional<std::string> log_line;
  };
  const std::vector<Case> cases = {
      {"executable without folder", [](auto& r, auto&) { r.game_exe = "Q.exe"; },
       "Invalid installation path.", std::nullopt},
      {"co-op transport refused",
       [](auto&, auto& e) {
         e.start_coop_transport = [](const fs::path&,
                                     const fs::path&) -> std::expected<void, std::string> {
           return std::unexpected("Co-op refused.");
         };
       },
       "Co-op refused.", std::nullopt},
      {"runtime profile", [](auto& r, auto&) { r.runtime_profile = "Production"; },
       "Invalid centrally authorized runtime profile.",
       "game environment rejected: Invalid centrally authorized runtime profile."},
      {"server address", [](auto& r, auto&) { r.backend_url = "http://127.0.0.1:7777/x"; },
       "Invalid server address.", "game environment rejected: Invalid server address."},
      {"no address check",
       [](auto& r, auto& e) {
         r.backend_url = "http://127.0.0.1:7777";
         e.server_address_accepted = {};
       },
       "Invalid server address.", "game environment rejected: Invalid server address."},
      // A control character in any value of the command line (a NUL ends a Windows command
      // line early; line breaks and tabs split it).
      {"NUL in the exchange code",
       [](auto& r, auto&) { r.sign_in.exchange_code = std::string("code\0-AUTH_LOGIN=x", 17); },
       "Invalid account details for the game.",
       "game environment rejected: Invalid account details for the game."},
      {"line feed in the display name",
       [](auto& r, auto&) { r.sign_in.display_name = "new\nline"; },
       "Invalid account details for the game.",
       "game environment rejected: Invalid account details for the game."},
      {"tab in the display name", [](auto& r, auto&) { r.sign_in.display_name = "tab\there"; },
       "Invalid account details for the game.",
       "game environment rejected: Invalid account details for the game."},
      {"carriage return in the user id", [](auto& r, auto&) { r.sign_in.user_id = "user\r1"; },
       "Invalid account details for the game.",
       "game environment rejected: Invalid account details for the game."},
      {"missing executable", [this](auto& r, auto&) { r.game_exe = games / "gone.exe"; },
       "Couldn't start Quellmark (CreateProcess error 2).", "CreateProcess failed (error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(session / "launcher.log");
    auto r = request();
    auto e = env();
    c.change(r, e);
    EXPECT_EQ(ql::launch::launch_game(e, r).error(), c.answer);
    if (c.log_line) {
      EXPECT_THAT(log_messages(session.path()), Contains(*c.log_line));
    }
    EXPECT_EQ(launched_pid.load(), 0u);
  }
  EXPECT_FALSE(fs::exists(record)) << "no game ran";
  EXPECT_EQ(transport_shutdowns.load(), 8) << "every refusal after the transport start";
}

TEST(RecordGameExit, CompletesTheSessionEvenWhenANewerGameIsTracked) {
  ql::testing::TempDir session{"ql-session"};
  std::atomic<std::uint32_t> launched_pid{77};
  ql::launch::GameTracking tracking{launched_pid};
  tracking.set_current_game_record("official");
  ql::logs::SessionLogState logs;
  ql::logs::set_session_log_path(logs, session.path());
  std::vector<std::uint32_t> events;
  ql::logs::SessionMetadata metadata;
  metadata.launch_session_id = "s";
  const ql::launch::GameExitWatch watch{
      .hooks = {.tracking = &tracking,
                .session_logs = &logs,
                .shutdown_transport_if_idle = {},
                .stop_realm_presence = {},
                .game_exited = [&events](std::uint32_t code) { events.push_back(code); }},
      .session_folder = session.path(),
      .metadata = metadata,
      .game_folder = session.path(),
      .started = fs::file_time_type::clock::now(),
      .pid = 55};
  ql::launch::record_game_exit(watch, 0xC0000005);
  EXPECT_EQ(launched_pid.load(), 77u) << "a newer game stays tracked";
  EXPECT_EQ(tracking.current_game_record(), "official");
  EXPECT_EQ(events, std::vector<std::uint32_t>{3221225477u});
  EXPECT_EQ(log_messages(session.path()), std::vector<std::string>{"exited (code 3221225477)"});
  const auto m = nlohmann::json::parse(read_text(session / "metadata.json"));
  EXPECT_EQ(m["exitCode"], 3221225477u);
  EXPECT_EQ(ql::logs::session_log_path(logs), std::nullopt);
}

}  // namespace
