/*
 * These tests append lines to log files in temporary folders, then read the files back as raw
 * text. Session lines go to launcher.log inside a folder the caller passes or that SessionLogState
 * holds. Exit lines go to a path worked out from environment variables, so ScopedEnv has to be in
 * place before the append and stay until the path is compared. The last two tests share one state
 * object between setter, getter and append, and check what they do before a folder is set, after
 * it is cleared and once the lock is marked.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>

#include "logs/launcher_log.hpp"
#include "testing/fake_shell/file_text.hpp"
#include "testing/fake_shell/scoped_env.hpp"
#include "testing/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ql::logs;
using ql::testing::read_file;
using ql::testing::ScopedEnv;
using ql::testing::TempDir;
using ql::testing::write_file;

// Nothing anchors this pattern to the start, so a search that uses it must also check the match
// position.
const std::regex kTimePrefix(R"(\[\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z\] )");

TEST(AppendLauncherLog, AppendsTimeStampedLinesWithControlCharactersEscaped) {
  TempDir session;
  append_launcher_log(session.path(), "first line");
  // A display name from the server that tries to add a line of its own.
  append_launcher_log(session.path(),
                      "signed in as Ada\n[2020-01-01T00:00:00.000Z] forged\r\x1b[2J\x7f\t\\n end");
  const std::string text = read_file(session / "launcher.log");
  // Line feed and carriage return become \n and \r, while other control bytes, tab included,
  // become \x with two upper-case hex digits. The backslash already in the message is not doubled,
  // so a typed \n and an escaped line feed look alike in the log.
  const std::regex whole(
      R"(\[\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z\] first line\n)"
      R"(\[\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z\] signed in as Ada\\n\[2020-01-01T00:00:00\.000Z\] )"
      R"(forged\\r\\x1B\[2J\\x7F\\x09\\n end\n)");
  EXPECT_TRUE(std::regex_match(text, whole)) << text;
}

TEST(AppendLauncherLog, TheExitLogEscapesLikeEveryOtherLog) {
  TempDir local;
  ScopedEnv env("LOCALAPPDATA", local.path());
  append_exit_log("a\nb");
  const std::string text = read_file(local / "Velmora" / "Logs" / "launcher-exit.log");
  EXPECT_TRUE(text.ends_with("] a\\nb\n")) << text;
  // The one real line feed is the terminator; the one inside the message was written as two
  // characters.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

TEST(AppendLauncherLog, DropsTheLineWhenTheSessionFolderIsGone) {
  TempDir root;
  // The folder is never created here, so the check below also proves that appending does not
  // create it.
  const fs::path gone = root / "deleted-session";
  append_launcher_log(gone, "lost");
  EXPECT_FALSE(fs::exists(gone));
}

TEST(AppendExitLog, WritesUnderLocalAppDataWhenItIsSet) {
  TempDir local;
  ScopedEnv env("LOCALAPPDATA", local.path());
  append_exit_log("shutdown stage=exit x");
  const fs::path file = local / "Velmora/Logs/launcher-exit.log";
  EXPECT_EQ(exit_log_file(), file);
  const std::string text = read_file(file);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, kTimePrefix)) << text;
  EXPECT_EQ(m.position(0), 0);
  EXPECT_TRUE(text.ends_with("] shutdown stage=exit x\n"));
}

TEST(AppendExitLog, WithoutLocalAppDataWritesUnderTheXdgDataFolder) {
  TempDir data;
  ScopedEnv local("LOCALAPPDATA", std::nullopt);
  ScopedEnv xdg("XDG_DATA_HOME", data.path());
  append_exit_log("stock Linux");
  EXPECT_THAT(read_file(data / "Velmora/Logs/launcher-exit.log"),
              ::testing::EndsWith("] stock Linux\n"));
}

TEST(SessionLogPath, IsNoneUntilSetAndFollowsTheSetter) {
  ql::logs::SessionLogState state;
  EXPECT_EQ(session_log_path(state), std::nullopt);
  // The guard is a temporary that lets go at the end of this statement; a named guard would still
  // hold the lock during the calls that follow.
  EXPECT_FALSE(state.session_log_folder.lock().marked());
  TempDir session;
  append_current_session_log(state, "nowhere");  // no session: nothing is written
  set_session_log_path(state, session.path());
  EXPECT_EQ(session_log_path(state), session.path());
  append_current_session_log(state, "current");
  set_session_log_path(state, std::nullopt);
  append_current_session_log(state, "after");
  EXPECT_EQ(session_log_path(state), std::nullopt);
  // The file is read once after all three appends, so the searches below cover the lines sent
  // before and after the session.
  const std::string text = read_file(session / "launcher.log");
  EXPECT_THAT(text, ::testing::EndsWith("] current\n"));
  EXPECT_EQ(text.find("nowhere"), std::string::npos);
  EXPECT_EQ(text.find("after"), std::string::npos);
}

TEST(SessionLogPath, AMarkedLockReadsAsNoneAndIgnoresTheSetter) {
  ql::logs::SessionLogState state;
  TempDir session;
  set_session_log_path(state, session.path());
  try {
    // Unwinding destroys the guard while the exception is in flight, and that is what marks the
    // lock.
    auto guard = state.session_log_folder.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(session_log_path(state), std::nullopt);
  set_session_log_path(state, std::nullopt);
  // Reading through the lock directly shows the folder is still stored, so the empty answer above
  // comes from the mark and not from a cleared value.
  EXPECT_EQ(*state.session_log_folder.lock(), session.path());
}

}  // namespace
