// The launch-session history read back from session folders, and the history and log-path
// commands through the production dispatcher.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "launch/session_history.hpp"
#include "logs/session_folders.hpp"
#include "testing/fake_shell/fake_shell.hpp"
#include "testing/fake_shell/file_text.hpp"
#include "testing/fake_shell/fixed_folders.hpp"
#include "testing/support/temp_user_folders.hpp"
#include "tests/auth/accounts_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using ql::logs::SessionMetadata;
using ql::testing::write_file;
using namespace ql::launch;

// The defaults describe an official launch by acc-1 that has not ended, since both exit fields are
// empty. Tests name only the fields they vary, and designated initializers must keep the order
// declared here.
struct Launch {
  std::string id;
  std::string account = "acc-1";
  std::string scope = "official";
  std::string started_at = "2026-12-01T10:00:00.000Z";
  std::optional<std::uint32_t> exit_code = std::nullopt;
  std::optional<std::string> exited_at = std::nullopt;
};

// The folder is made first because the metadata is written into it, and its name equals the
// session id. Creating the folder also creates the root on the first call.
void record(const fs::path& root, const Launch& l) {
  fs::create_directories(root / l.id);
  ql::logs::write_session_metadata(root / l.id, SessionMetadata{.launch_session_id = l.id,
                                                                .started_at = l.started_at,
                                                                .account_id = l.account,
                                                                .display_name = "Ada",
                                                                .game_exe_path = "/g/q.exe",
                                                                .channel = "stable",
                                                                .auth_scope = l.scope,
                                                                .exit_code = l.exit_code,
                                                                .exited_at = l.exited_at});
}

// Keeps the order of the input, so one comparison checks both which sessions are listed and how
// they are sorted.
std::vector<std::string> ids(const std::vector<ql::backend::StoredSessionMetadata>& sessions) {
  std::vector<std::string> out;
  for (const auto& s : sessions) out.push_back(s.launch_session_id);
  return out;
}

class SessionHistory : public ::testing::Test {
 protected:
  ql::testing::TempDir temp{"ql-history"};
  // Declared after temp because it is built from it. The folder itself does not exist until a test
  // creates something below it.
  fs::path root = temp / "Sessions";
};

TEST_F(SessionHistory, ListsOneAccountOnOneServerNewestFirst) {
  record(root, {.id = "old", .started_at = "2026-12-01T09:00:00.000Z"});
  record(root, {.id = "new", .started_at = "2026-12-02T09:00:00.000Z"});
  // These three records each differ from the query in one field only: account, scope, or the case
  // of the account id. If "case" were listed, ids would be compared without regard to case.
  record(root, {.id = "other-account", .account = "acc-2"});
  record(root, {.id = "local", .scope = "lan-1"});
  record(root, {.id = "case", .account = "ACC-1"});
  // Written before authScope was recorded: an official launch.
  fs::create_directories(root / "legacy");
  // Written by hand because record() always fills in a scope. Its start at 11:00 on the first day
  // falls between "old" at 09:00 and "new" on the next day, which fixes its place in the expected
  // list.
  write_file(root / "legacy" / "metadata.json",
             R"({"launchSessionId":"legacy","startedAt":"2026-12-01T11:00:00.000Z",)"
             R"("accountId":"acc-1","channel":"beta"})");
  // Never listed: no record, an invalid record, a link to a session folder, a file.
  fs::create_directories(root / "no-record");
  fs::create_directories(root / "bad");
  write_file(root / "bad" / "metadata.json", R"({"launchSessionId":"bad","accountId":null})");
  // Following this link would list "new" a second time, because the record behind it is valid and
  // matches the query.
  fs::create_directory_symlink(root / "new", root / "link");
  write_file(root / "stray.json", "{}");
  fs::create_directories(root / "linked-record");
  // Here the folder is real and only the record inside it is a link. Reading through it would list
  // "old" twice.
  fs::create_symlink(root / "old" / "metadata.json", root / "linked-record" / "metadata.json");

  EXPECT_EQ(ids(list_launch_sessions(root, "official", "acc-1", 20)),
            (std::vector<std::string>{"new", "legacy", "old"}));
  EXPECT_EQ(ids(list_launch_sessions(root, "lan-1", "acc-1", 20)),
            (std::vector<std::string>{"local"}));
  // A limit of 1 must leave the newest session, so the cut comes after sorting and not while the
  // folders are being read.
  EXPECT_EQ(ids(list_launch_sessions(root, "official", "acc-1", 1)),
            (std::vector<std::string>{"new"}));
  // A root that does not exist gives an empty list, not an error.
  EXPECT_TRUE(list_launch_sessions(temp / "missing", "official", "acc-1", 20).empty());
}

// All five sessions share the default start time, so sorting must leave them as the directory
// iteration delivered them. That order is unspecified, so the expected list is read from the same
// directory instead of being assumed alphabetical.
TEST_F(SessionHistory, EqualStartTimesKeepListingOrder) {
  for (const char* id : {"a", "b", "c", "d", "e"}) record(root, {.id = id});
  std::vector<std::string> listed;
  for (const auto& e : fs::directory_iterator(root)) listed.push_back(e.path().filename());
  EXPECT_EQ(ids(list_launch_sessions(root, "official", "acc-1", 20)), listed);
}

TEST(SessionHistoryLimit, DefaultsAndBounds) {
  // A missing request means 5, while an explicit 0 is raised to 1. 20 is the last value passed
  // through unchanged; 21 and 50 both come down to it.
  const std::vector<std::pair<std::optional<std::uint32_t>, std::uint32_t>> cases = {
      {std::nullopt, 5}, {0, 1}, {1, 1}, {4, 4}, {20, 20}, {21, 20}, {50, 20}};
  for (const auto& [requested, limit] : cases) EXPECT_EQ(history_limit(requested), limit);
}

TEST(SessionHistoryAnswer, WritesRunningSessionsWithNullExit) {
  ql::backend::StoredSessionMetadata running{.launch_session_id = "r",
                                             .started_at = "2026-12-01T10:00:00.000Z",
                                             .account_id = "acc",
                                             .channel = "beta",
                                             .auth_scope = "official",
                                             .exited_at = std::nullopt,
                                             .exit_code = std::nullopt};
  // The copy keeps the account and scope, which are set in both records yet must not appear in the
  // answer.
  ql::backend::StoredSessionMetadata ended = running;
  ended.launch_session_id = "e";
  // Larger than the signed 32-bit maximum of 2147483647. Handled as a signed number it would come
  // out as -1073741819, so the writer has to keep it unsigned.
  ended.exit_code = 3221225477u;
  ended.exited_at = "2026-12-01T11:00:00.000Z";
  // The text is compared rather than parsed JSON, which also fixes the key order and shows that
  // the null fields are written, not left out.
  EXPECT_EQ(write_launch_session_list({running, ended}).dump(),
            R"([{"id":"r","startedAt":"2026-12-01T10:00:00.000Z","exitedAt":null,)"
            R"("exitCode":null,"channel":"beta"},)"
            R"({"id":"e","startedAt":"2026-12-01T10:00:00.000Z",)"
            R"("exitedAt":"2026-12-01T11:00:00.000Z","exitCode":3221225477,"channel":"beta"}])");
}

// ---- commands -----------------------------------------------------------------------------------

class LogCommands : public ql::auth::test::AccountsFixture {
 protected:
  // Points the commands at the temporary user folders. The member user is already built when this
  // body runs.
  LogCommands() { folders = std::make_unique<ql::testing::FixedFolders>(user.folders); }
  fs::path root() const { return user.local() / "Velmora" / "Logs" / "Sessions"; }

  ql::testing::TempUserFolders user{"ql-log-commands"};
};

TEST_F(LogCommands, RecentSessionsAnswersTheAccountsSessionsUpToTheLimit) {
  // Starting at 10 keeps both ids and seconds at two digits: the loop writes s10 at 10:00:10 up to
  // s34 at 10:00:34, so a higher number is always newer.
  for (int i = 0; i < 25; ++i) {
    record(root(), {.id = "s" + std::to_string(10 + i),
                    .started_at = "2026-12-01T10:00:" + std::to_string(10 + i) + ".000Z"});
  }
  // An exit code of 0 is a real value and must be answered as 0, not as the null of a running
  // session.
  record(root(), {.id = "ended",
                  .started_at = "2026-12-02T00:00:00.000Z",
                  .exit_code = 0,
                  .exited_at = "2026-12-02T01:00:00.000Z"});

  auto five = call("native_recent_sessions", {{"accountId", "acc-1"}});
  ASSERT_TRUE(five.has_value()) << five.error();
  ASSERT_EQ(five->size(), 5u);
  EXPECT_EQ((*five)[0],
            nlohmann::json::parse(R"({"id":"ended","startedAt":"2026-12-02T00:00:00.000Z",)"
                                  R"("exitedAt":"2026-12-02T01:00:00.000Z","exitCode":0,)"
                                  R"("channel":"stable"})"));
  // The last loop step, i = 24, wrote s34, the newest session after "ended".
  EXPECT_EQ((*five)[1]["id"], "s34");
  EXPECT_EQ((*five)[1]["exitedAt"], nullptr);

  struct Case {
    nlohmann::json limit;
    std::size_t count;
  };
  // A null limit acts like a missing one. There are 26 sessions on disk, so the 20 answered for a
  // limit of 50 comes from the upper bound and not from running out of records.
  for (const Case& c : {Case{nullptr, 5}, Case{0, 1}, Case{4, 4}, Case{50, 20}}) {
    auto listed = call("native_recent_sessions", {{"accountId", "acc-1"}, {"limit", c.limit}});
    ASSERT_TRUE(listed.has_value()) << listed.error();
    EXPECT_EQ(listed->size(), c.count) << c.limit;
  }
  // An account without sessions gets an empty array, not null and not an error.
  auto nobody = call("native_recent_sessions", {{"accountId", "acc-2"}, {"limit", 4}});
  ASSERT_TRUE(nobody.has_value());
  EXPECT_EQ(*nobody, nlohmann::json::array());
}

// The first call finds no root, so it must create it and answer null for the newest folder.
// Neither folder made later holds a record, so a folder counts here without one.
TEST_F(LogCommands, LogPathsCreateTheRootAndNameTheNewestFolder) {
  auto first = call("native_get_log_paths");
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(*first,
            (nlohmann::json{{"sessionsRoot", root().string()}, {"latestSessionDir", nullptr}}));
  EXPECT_TRUE(fs::is_directory(root()));

  fs::create_directories(root() / "older");
  // Moved two hours back so that the write times differ clearly, however coarse the file system's
  // clock is.
  fs::last_write_time(root() / "older", fs::file_time_type::clock::now() - std::chrono::hours(2));
  fs::create_directories(root() / "newer");
  auto second = call("native_get_log_paths");
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ((*second)["latestSessionDir"], (root() / "newer").string());
}

TEST_F(LogCommands, OpenLogFolderCreatesTheRootAndOpensItInTheFileManager) {
  ql::testing::FakeShell shell;
  // The fixture holds a plain pointer to this local shell, so the shell has to outlive the calls
  // made through it.
  current_shell = &shell;
  auto opened = call("native_open_log_folder");
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(*opened, nullptr);
  EXPECT_TRUE(fs::is_directory(root()));
  EXPECT_EQ(shell.opened(), std::vector<std::string>{root().string()});

  // The opener's own text is a system detail: the player gets the command's sentence.
  shell.fail_open("xdg-open: not found");
  EXPECT_EQ(sentence(call("native_open_log_folder")), "Couldn't open the log folder.");
  // No shell (no window system yet) opens nothing.
  current_shell = nullptr;
  EXPECT_EQ(sentence(call("native_open_log_folder")), "Couldn't open the log folder.");
}

TEST_F(LogCommands, OpenLogFolderThatCannotBeCreatedSaysWhy) {
  ql::testing::FakeShell shell;
  current_shell = &shell;
  // A file where the logs folder belongs.
  fs::create_directories(user.local() / "Velmora");
  // No directory can be created below a regular file, so creating the Sessions root fails.
  write_file(user.local() / "Velmora" / "Logs", "not a folder");
  const std::string answer = sentence(call("native_open_log_folder"));
  EXPECT_TRUE(answer.starts_with("Couldn't create the log folder: ")) << answer;
  // The reason after the prefix comes from the system and may vary, so only its presence is
  // checked.
  EXPECT_GT(answer.size(), std::string("Couldn't create the log folder: ").size()) << answer;
  EXPECT_TRUE(shell.opened().empty());
}

TEST_F(LogCommands, UnknownLocalDataFolderIsTheAnswer) {
  // Replaces the folders set by the constructor with ones that know no location, so each command
  // fails before it has a path to work on.
  folders = std::make_unique<ql::testing::FixedFolders>(std::nullopt, std::nullopt);
  const std::string unknown = "Couldn't locate the log directory: unknown path";
  for (const char* name :
       {"native_get_log_paths", "native_upload_last_session", "native_open_log_folder"}) {
    EXPECT_EQ(sentence(call(name)), unknown) << name;
  }
  // Called apart from the loop because this command takes an account id.
  EXPECT_EQ(sentence(call("native_recent_sessions", {{"accountId", "a"}})), unknown);
}

}  // namespace
