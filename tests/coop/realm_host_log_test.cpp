/*
 * Checks the text and place of the realm host's log, and the notice kept in the hosting state. The
 * log tests share a fixture whose clock stands still unless a test moves it, so timestamps can be
 * compared as exact text. They append through append_realm_host_log and then look at what is on
 * disk. The notice test instead calls the setters on a RealmHosting and reads the result back
 * under the state lock.
 */
#include "coop/realm/host_log.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/fake_shell/scoped_env.hpp"
#include "testing/support/temp_dir.hpp"
#include "testing/support/test_clock.hpp"

namespace ql::coop {
namespace {

// Binary mode keeps line ends as written, so a stray carriage return shows up in comparisons. A
// file that cannot be opened reads as empty text.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class RealmHostLogFile : public ::testing::Test {
 protected:
  testing::TempDir dir;
  testing::TestClock clock{testing::TestClock::WallTime{}};  // the epoch until a test sets it
  // Declared last because its initialiser uses dir and the address of clock, and members are built
  // in declaration order.
  RealmHostLog log{dir / "Velmora/Logs/realm-host.log", &clock};
};

TEST_F(RealmHostLogFile, FirstLineMakesTheFolderAndLaterLinesAppend) {
  // 2025-12-14T08:13:20.123Z
  clock.set_wall(std::chrono::system_clock::time_point(std::chrono::milliseconds(1765700000123)));
  append_realm_host_log(log, "realm hosting started hub=hub-1");
  // 20.123 s plus 1.999 s gives 22.122 s in the second stamp. The empty text still makes a line of
  // its own.
  clock.advance_wall(std::chrono::milliseconds(1999));
  append_realm_host_log(log, "");
  EXPECT_EQ(read_file(*log.file),
            "[2025-12-14T08:13:20.123Z] realm hosting started hub=hub-1\n"
            "[2025-12-14T08:13:22.122Z] \n");
}

TEST_F(RealmHostLogFile, AServerTextCannotAddALineOfItsOwn) {
  clock.set_wall(std::chrono::system_clock::time_point(std::chrono::milliseconds(1765700000123)));
  // The line break and the byte 1 must come out as visible escapes, which leaves the second
  // timestamp inside the first entry.
  append_realm_host_log(log, "player joined name=eve\r\n[2025-12-14T08:13:20.123Z] banned\x01");
  EXPECT_EQ(read_file(*log.file),
            "[2025-12-14T08:13:20.123Z] player joined "
            "name=eve\\r\\n[2025-12-14T08:13:20.123Z] banned\\x01\n");
}

TEST_F(RealmHostLogFile, ClockBefore1970WritesTheEpoch) {
  // One day before the epoch is -86,400,000 ms; the stamp is held at zero instead of showing a
  // 1969 date.
  clock.set_wall(std::chrono::system_clock::time_point(-std::chrono::hours(24)));
  append_realm_host_log(log, "early");
  EXPECT_EQ(read_file(*log.file), "[1970-01-01T00:00:00.000Z] early\n");
}

TEST_F(RealmHostLogFile, ProblemsWithTheFileAreSilent) {
  // A regular file where the folder should be: neither folder nor file can be made.
  std::ofstream(dir / "Velmora") << "not a folder";
  append_realm_host_log(log, "dropped");
  EXPECT_FALSE(std::filesystem::exists(*log.file));

  // A folder where the file should be: it cannot be opened for appending.
  const RealmHostLog blocked{dir / "blocked", &clock};
  std::filesystem::create_directories(*blocked.file);
  append_realm_host_log(blocked, "dropped");
  EXPECT_TRUE(std::filesystem::is_directory(*blocked.file));

  // Without a path there is nothing to look at on disk; the test passes if the call simply
  // returns.
  append_realm_host_log(RealmHostLog{std::nullopt, &clock}, "dropped");
}

TEST_F(RealmHostLogFile, ConcurrentLinesStayWhole) {
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  const std::string payload(300, 'x');
  {
    // Leaving the inner block destroys the jthreads, which joins them, so every append is finished
    // before the file is read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kLines; ++i) {
          append_realm_host_log(log, "thread=" + std::to_string(t) + " " + payload);
        }
      });
    }
  }
  std::istringstream text(read_file(*log.file));
  // The whole line must match, so mixed entries or a cut payload fail. The range [0-7] has to
  // follow kThreads.
  const std::regex whole(R"(\[1970-01-01T00:00:00\.000Z\] thread=[0-7] x{300})");
  int lines = 0;
  for (std::string line; std::getline(text, line); ++lines) {
    ASSERT_TRUE(std::regex_match(line, whole)) << line;
  }
  // A lost entry would pass the pattern check; the count of 8 * 200 = 1600 catches it.
  EXPECT_EQ(lines, kThreads * kLines);
}

TEST(RealmHostLogPlace, BesideTheLaunchersOtherLogs) {
  testing::TempDir dir;
  {
    testing::ScopedEnv local("LOCALAPPDATA", dir.path());
    EXPECT_EQ(realm_host_log_file(), dir / "Velmora/Logs/realm-host.log");
  }
  testing::ScopedEnv local("LOCALAPPDATA", std::nullopt);
  testing::ScopedEnv data("XDG_DATA_HOME", std::nullopt);
  testing::ScopedEnv home("HOME", std::nullopt);
  EXPECT_EQ(realm_host_log_file(), std::nullopt);
}

class FakeMemory final : public platform::MemoryStatusSource {
 public:
  std::expected<platform::MemoryStatus, platform::OsError> memory_status() const override {
    return platform::MemoryStatus{};
  }
};

TEST(RealmHostNotices, EachSetterReplacesOrClearsTheNotice) {
  FakeMemory memory;
  RealmHosting hosting(memory);
  // Returns a copy and drops the lock on return, so the next setter call does not meet a lock held
  // by the test.
  auto notice = [&] { return hosting.realm_host_state().lock()->notice; };

  set_realm_host_notice(hosting, "Realm hosting started.");
  EXPECT_EQ(notice(), (RealmHostNotice{"Realm hosting started.", RealmHostNoticeKind::info}));
  set_realm_host_error(hosting, "Couldn't stop.");
  EXPECT_EQ(notice(), (RealmHostNotice{"Couldn't stop.", RealmHostNoticeKind::error}));
  // An empty string is still a notice; std::nullopt is what removes one, through either setter and
  // whatever kind was shown.
  set_realm_host_notice(hosting, "");
  EXPECT_EQ(notice(), (RealmHostNotice{"", RealmHostNoticeKind::info}));
  set_realm_host_error(hosting, std::nullopt);
  EXPECT_EQ(notice(), std::nullopt);
  set_realm_host_error(hosting, "Failed.");
  set_realm_host_notice(hosting, std::nullopt);
  EXPECT_EQ(notice(), std::nullopt);
}

}  // namespace
}  // namespace ql::coop
