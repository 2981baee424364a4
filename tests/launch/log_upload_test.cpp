// The upload of the last session's logs: the command through the production dispatcher against
// the fake backend's upload route, with the official server's saved sign-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "launch/log_upload.hpp"
#include "launch/session_history.hpp"
#include "logs/launcher_log.hpp"
#include "logs/session_folders.hpp"
#include "testing/fake_shell/file_text.hpp"
#include "testing/fake_shell/fixed_folders.hpp"
#include "testing/support/temp_user_folders.hpp"
#include "tests/auth/accounts_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using ql::logs::SessionMetadata;
using ql::testing::Reply;
using ql::testing::write_file;

constexpr char kUpload[] = "/launcher/v1/logs/sessions/";

TEST(UploadRedaction, HidesSecretLinesAndKeepsTheRestByteForByte) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"[t] plain   line\twith spacing\n", "[t] plain   line\twith spacing\n"},
      {"a\r\nrefreshToken=abc123 and more\r\n", "a\r\nrefreshToken=[redacted] and more\r\n"},
      {"Authorization: Bearer eyJhbGciOi.x.y\nnext", "Authorization: [redacted] [redacted]\nnext"},
      {"game -AUTH_PASSWORD=code-42 -epicenv=x", "game -AUTH_PASSWORD=[redacted] -epicenv=x"},
      {"no trailing line end", "no trailing line end"},
      {"", ""},
      {"\n\n", "\n\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(ql::launch::redact_for_upload(c.in), c.out) << c.in;
}

class LogUpload : public ql::auth::test::AccountsFixture {
 protected:
  LogUpload() {
    fake.add_routes(ql::testing::launch_routes());
    folders = std::make_unique<ql::testing::FixedFolders>(user.folders);
  }

  fs::path root() const { return user.local() / "Velmora" / "Logs" / "Sessions"; }

  // A session folder, newer than every one made before it.
  fs::path session(const std::string& id, const std::string& scope = "official") {
    const fs::path folder = root() / id;
    fs::create_directories(folder);
    ql::logs::write_session_metadata(folder, SessionMetadata{.launch_session_id = id,
                                                             .started_at = "2026-12-01T10:00:00Z",
                                                             .account_id = "acc-1",
                                                             .display_name = "Ada",
                                                             .game_exe_path = "/g/q.exe",
                                                             .channel = "stable",
                                                             .auth_scope = scope,
                                                             .exit_code = std::nullopt,
                                                             .exited_at = std::nullopt});
    age_all_but(folder);
    return folder;
  }
  // Puts every other session folder an hour further back, so `newest` is the last session.
  void age_all_but(const fs::path& newest) {
    for (const auto& e : fs::directory_iterator(root())) {
      if (e.path() == newest) continue;
      fs::last_write_time(e.path(), fs::last_write_time(e.path()) - std::chrono::hours(1));
    }
  }

  // The files the backend received for a session, in order.
  std::vector<std::string> uploaded(const std::string& id) {
    std::vector<std::string> names;
    for (const auto& r : fake.requests()) {
      if (r.method == "PUT" && r.path.starts_with(kUpload + id + "/")) {
        names.push_back(r.path.substr(std::string(kUpload).size() + id.size() + 1));
      }
    }
    return names;
  }

  ql::testing::TempUserFolders user{"ql-log-upload"};
};

TEST_F(LogUpload, SendsMetadataLauncherLogAndRuntimeLogsInOrder) {
  seed_signed_in("ada@example.com", "Ada");
  const fs::path folder = session("older-session");
  const fs::path last = session("last-session");
  write_file(last / "launcher.log", "[2026-12-01T10:00:00.000Z] play requested for Ada\n");
  write_file(last / "runtime-a.log", "runtime a\n");
  write_file(last / "Runtime-B.log", "not ours\n");
  write_file(last / "runtime-.txt", "not a log\n");
  fs::create_directories(last / "runtime-dir.log");
  fs::create_directories(last / "p2p-logs");
  (void)folder;

  auto answer = call("native_upload_last_session");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, 3);
  EXPECT_EQ(uploaded("last-session"),
            (std::vector<std::string>{"metadata.json", "launcher.log", "runtime-a.log"}));
  EXPECT_TRUE(uploaded("older-session").empty());
  for (const auto& r : fake.requests_to(std::string(kUpload) + "last-session/launcher.log")) {
    EXPECT_TRUE(r.tls);
    EXPECT_TRUE(r.header("Authorization").starts_with("Bearer ey")) << r.header("Authorization");
    EXPECT_EQ(r.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(r.body, "[2026-12-01T10:00:00.000Z] play requested for Ada\n");
  }
}

TEST_F(LogUpload, SecretsInTheLogsNeverReachTheBackend) {
  seed_signed_in("ada@example.com", "Ada");
  const fs::path last = session("with-secrets");
  const std::vector<std::string> secrets = {"rt-9f8e7d6c5b", "eyJhbGciOiJIUzI1NiJ9.payload.sig",
                                            "xc-41414141", "hunter2-pw", "tkt-777"};
  write_file(last / "launcher.log",
             "[t] play requested for Ada\n"
             "[t] refresh refreshToken=rt-9f8e7d6c5b\n"
             "[t] header Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.payload.sig\n"
             "[t] password: hunter2-pw\n");
  write_file(
      last / "runtime-velmora_dll_port.log",
      "cmd Quellmark.exe -AUTH_LOGIN=unused -AUTH_PASSWORD=xc-41414141 -AUTH_TYPE=exchangecode\r\n"
      "join ticket tkt-777\r\n"
      "frame 12 ok\r\n");

  auto answer = call("native_upload_last_session");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, 3);
  std::string received;
  for (const auto& r : fake.requests()) {
    if (r.method == "PUT") received += r.body;
  }
  for (const std::string& secret : secrets) {
    EXPECT_EQ(received.find(secret), std::string::npos) << secret << " reached the backend";
  }
  EXPECT_NE(received.find("[t] play requested for Ada\n"), std::string::npos);
  EXPECT_NE(received.find("frame 12 ok\r\n"), std::string::npos);
  EXPECT_NE(received.find("-AUTH_PASSWORD=[redacted]"), std::string::npos) << received;
}

TEST_F(LogUpload, RefusesSessionsOfOtherServersAndFoldersWithoutRecords) {
  seed_signed_in("ada@example.com", "Ada");
  EXPECT_EQ(sentence(call("native_upload_last_session")),
            "No session logs found yet — play once first.");

  const std::string local_sentence =
      "Logs from a local server are not uploaded to Velmora Games. Open the log folder to share "
      "them yourself.";
  const fs::path on_lan = session("on-lan", "lan-1");
  write_file(on_lan / "launcher.log", "x\n");
  EXPECT_EQ(sentence(call("native_upload_last_session")), local_sentence);

  const fs::path unreadable = session("unreadable");
  write_file(unreadable / "launcher.log", "x\n");
  write_file(unreadable / "metadata.json", R"({"launchSessionId":"unreadable"})");
  EXPECT_EQ(sentence(call("native_upload_last_session")), local_sentence);

  // Only a link to a record: not read.
  const fs::path linked = root() / "linked";
  fs::create_directories(linked);
  fs::create_symlink(root() / "on-lan" / "metadata.json", linked / "metadata.json");
  write_file(linked / "launcher.log", "x\n");
  age_all_but(linked);
  EXPECT_EQ(sentence(call("native_upload_last_session")), local_sentence);
  EXPECT_TRUE(fake.requests_to("/launcher/v1/auth/refresh").empty());
  for (const auto& r : fake.requests()) EXPECT_NE(r.method, "PUT") << r.path;
}

// A Play that failed before the game started leaves no full record; the record its launch writes
// when the folder is made still says which server it ran under.
TEST_F(LogUpload, FailedPlayOnTheOfficialServerCanBeUploaded) {
  seed_signed_in("ada@example.com", "Ada");
  const fs::path folder = root() / "failed-play";
  fs::create_directories(folder);
  ql::launch::write_initial_session_metadata(folder, "failed-play", "2026-12-01T10:00:00.000Z",
                                             "official");
  ql::logs::append_launcher_log(folder, "preparation failed: Quellmark is already running.");

  auto answer = call("native_upload_last_session");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, 2);
  EXPECT_EQ(uploaded("failed-play"), (std::vector<std::string>{"metadata.json", "launcher.log"}));

  // Its record is not a session of anyone's history.
  EXPECT_TRUE(ql::launch::list_launch_sessions(root(), "official", "acc-1", 20).empty());

  // The same failure on a local server stays on this machine.
  const fs::path lan = root() / "failed-lan";
  fs::create_directories(lan);
  ql::launch::write_initial_session_metadata(lan, "failed-lan", "2026-12-01T11:00:00.000Z",
                                             "lan-1");
  ql::logs::append_launcher_log(lan, "preparation failed: Couldn't reach this server.");
  age_all_but(lan);
  EXPECT_EQ(sentence(call("native_upload_last_session")),
            "Logs from a local server are not uploaded to Velmora Games. Open the log folder to "
            "share them yourself.");
  EXPECT_TRUE(uploaded("failed-lan").empty());
}

TEST_F(LogUpload, WithoutLauncherLogSendsTheRuntimeLogsAfterTheRecord) {
  seed_signed_in("ada@example.com", "Ada");
  const fs::path last = session("no-launcher-log");
  write_file(last / "runtime-one.log", "1\n");
  // A link named like a runtime log is not a runtime log: its target never leaves the machine.
  write_file(user.root / "private.txt", "ssh-private-key");
  fs::create_symlink(user.root / "private.txt", last / "runtime-link.log");

  auto answer = call("native_upload_last_session");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, 2);
  EXPECT_EQ(uploaded("no-launcher-log"),
            (std::vector<std::string>{"metadata.json", "runtime-one.log"}));
}

TEST_F(LogUpload, StopsAtTheFirstFailureAndKeepsWhatWasSent) {
  seed_signed_in("ada@example.com", "Ada");
  const fs::path last = session("partial");
  write_file(last / "launcher.log", "x\n");
  write_file(last / "runtime-a.log", "y\n");
  fake.push("PUT", std::string(kUpload) + "partial/launcher.log", Reply::html(500));

  EXPECT_EQ(sentence(call("native_upload_last_session")), "Log upload failed. (server status 500)");
  EXPECT_EQ(uploaded("partial"), (std::vector<std::string>{"metadata.json", "launcher.log"}));

  fake.clear_requests();
  // Every answer closes the connection now (a single one would be retried on a fresh one).
  fake.set("PUT", std::string(kUpload) + "partial/metadata.json", Reply::closed());
  EXPECT_EQ(sentence(call("native_upload_last_session")),
            "Couldn't reach the Velmora Games server right now.");
  EXPECT_EQ(uploaded("partial").front(), "metadata.json");
  EXPECT_EQ(std::ranges::count(uploaded("partial"), "metadata.json"), uploaded("partial").size());
}

TEST_F(LogUpload, RefreshesOnceAfterARefusedTokenAndSendsAgain) {
  seed_signed_in("ada@example.com", "Ada");
  session("refused-once");
  const std::string path = std::string(kUpload) + "refused-once/metadata.json";
  fake.push("PUT", path, Reply::error(401, "AUTH_UNAUTHORIZED"));

  auto answer = call("native_upload_last_session");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, 1);
  const auto sent = fake.requests_to(path);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].body, sent[1].body);
  // One refresh for the first token (none was cached) and one forced by the refusal.
  EXPECT_EQ(fake_accounts.refresh_calls(), 2);

  // Refused twice: the second answer is final.
  fake.push("PUT", path, Reply::error(403, "AUTH_FORBIDDEN"));
  fake.push("PUT", path, Reply::error(403, "AUTH_FORBIDDEN"));
  auto refused = call("native_upload_last_session");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(fake.requests_to(path).size(), 4u);
}

TEST_F(LogUpload, WithoutASavedSignInTheTokenSentenceIsTheAnswer) {
  session("signed-out");
  auto answer = call("native_upload_last_session");
  ASSERT_FALSE(answer.has_value());
  EXPECT_FALSE(answer.error().empty());
  for (const auto& r : fake.requests()) EXPECT_NE(r.method, "PUT") << r.path;
}

}  // namespace
