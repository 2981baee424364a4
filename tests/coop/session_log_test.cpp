/*
 * Checks that a redacted line reaches a shared, size-capped session log and, while the state holds
 * a session path, that session's launcher.log as well. A test opens a log over a temporary file,
 * writes through write_redacted_log_line, then compares the bytes on disk and the counter kept
 * behind the log's lock. The session log can stop accepting lines without stopping launcher.log,
 * which the marked-lock test shows.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "coop/session/session_log.hpp"
#include "logs/launcher_log.hpp"
#include "platform/file.hpp"
#include "testing/fake_shell/file_text.hpp"
#include "testing/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ql::coop;
using ql::logs::set_session_log_path;
using ql::testing::read_file;
using ql::testing::TempDir;
using ql::testing::write_file;

class CoopSessionLogWrites : public ::testing::Test {
 protected:
  TempDir dir;
  ql::logs::SessionLogState state;
  // Built from dir, so it must stay declared after it: members are initialised in declaration
  // order.
  fs::path file = dir / "session.log";
  // already_written only seeds the byte counter; the file itself starts empty, so a test can stand
  // near the cap without writing megabytes.
  std::shared_ptr<CoopSessionLog> open_log(std::uint64_t already_written) {
    auto opened = ql::platform::File::create_or_empty_no_follow(file);
    if (!opened) throw std::runtime_error("cannot create " + file.string());
    return std::make_shared<CoopSessionLog>(std::move(*opened), already_written);
  }
};

TEST_F(CoopSessionLogWrites, GoesToTheSessionLogAndToLauncherLogWhileASessionIsCurrent) {
  auto log = open_log(10);
  write_redacted_log_line(state, log, kLauncherSource, "before session token=1");
  TempDir session;
  set_session_log_path(state, session.path());
  write_redacted_log_line(state, log, kTransportSource, "during");
  EXPECT_EQ(read_file(file), "[launcher] before session token=[redacted]\n[transport] during\n");
  // The counter starts at 10; the first line adds 43 bytes as redacted, not as passed in, and the
  // second adds 19, LF included, giving 72.
  EXPECT_EQ(log->file().lock()->bytes_written, 10u + 43u + 19u);
  const std::string launcher = read_file(session / "launcher.log");
  EXPECT_THAT(launcher, ::testing::EndsWith("] [transport] during\n"));
  EXPECT_EQ(launcher.find("before"), std::string::npos);
}

TEST_F(CoopSessionLogWrites, ControlCharactersAreEscapedInBothLogs) {
  auto log = open_log(0);
  TempDir session;
  set_session_log_path(state, session.path());
  write_redacted_log_line(state, log, kTransportSource, "peer=\x1b[31mred\x07");
  EXPECT_EQ(read_file(file), "[transport] peer=\\x1B[31mred\\x07\n");
  EXPECT_THAT(read_file(session / "launcher.log"),
              ::testing::EndsWith("] [transport] peer=\\x1B[31mred\\x07\n"));
}

TEST_F(CoopSessionLogWrites, StopsAtTheFourMebibyteCap) {
  auto log = open_log(kCoopSessionLogCap - 10);
  // "[launcher] " + 19 characters + LF = 31 bytes; only the first 10 fit.
  write_redacted_log_line(state, log, kLauncherSource, "0123456789abcdefghi");
  // With the counter at the cap, nothing of this line is written.
  write_redacted_log_line(state, log, kLauncherSource, "more");
  EXPECT_EQ(read_file(file), "[launcher]");
  EXPECT_EQ(log->file().lock()->bytes_written, kCoopSessionLogCap);
}

TEST_F(CoopSessionLogWrites, AMarkedLockStopsSessionLogWritesButNotLauncherLog) {
  auto log = open_log(0);
  try {
    // The guard is destroyed while the exception unwinds, which marks the lock; it stays marked
    // after the catch.
    auto guard = log->file().lock();
    throw std::runtime_error("writer failed");
  } catch (const std::runtime_error&) {
  }
  TempDir session;
  set_session_log_path(state, session.path());
  write_redacted_log_line(state, log, kLauncherSource, "still logged");
  EXPECT_EQ(read_file(file), "");
  EXPECT_THAT(read_file(session / "launcher.log"),
              ::testing::EndsWith("] [launcher] still logged\n"));
}

TEST_F(CoopSessionLogWrites, AFailedWriteIsNotCounted) {
  write_file(file, "");
  auto read_only = ql::platform::File::open_read_no_follow(file);  // not writable
  ASSERT_TRUE(read_only.has_value());
  auto log = std::make_shared<CoopSessionLog>(std::move(*read_only), 5);
  write_redacted_log_line(state, log, kLauncherSource, "lost");
  // The line would take 16 bytes with its LF, so counting it would give 21.
  EXPECT_EQ(log->file().lock()->bytes_written, 5u);
}

}  // namespace
