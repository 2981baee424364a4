// File access in the game folder never follows a link planted below it, and the install's
// error sentences.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "install/download/download_game.hpp"
#include "install/download/game_folder.hpp"
#include "platform/file.hpp"
#include "platform/folder.hpp"
#include "testing/support/temp_dir.hpp"

namespace ql::install {
namespace {

namespace fs = std::filesystem;

// Exercises GameFolder on a temporary tree in which "game" is the install folder and "outside"
// stands for the user's other files. Tests plant symbolic or hard links from one to the other, act
// through GameFolder, and then read the outside file to see that it kept its text. Further tests
// cover the lock file, reserved disk blocks, the default timings, path splitting and the error
// sentences, including the free-space one under another locale.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

void write_text(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

class GameFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(game_dir());
    fs::create_directories(outside());
    // This text is the witness: a write that went through a link would change it.
    write_text(outside() / "victim.txt", "keep me");
    auto opened = GameFolder::open(game_dir(), false);
    ASSERT_TRUE(opened);
    folder_.emplace(std::move(*opened));
  }
  fs::path game_dir() const { return root_ / "game"; }
  fs::path outside() const { return root_ / "outside"; }
  const GameFolder& folder() const { return *folder_; }

  // Declared before folder_, so it is destroyed after it: the folder is closed before its
  // directory tree goes away.
  testing::TempDir root_;
  std::optional<GameFolder> folder_;
};

TEST_F(GameFolderTest, CreatingWriteReplacesALinkStandingWhereTheFileBelongs) {
  fs::create_directories(game_dir() / "Tessel");
  fs::create_symlink(outside() / "victim.txt", game_dir() / "Tessel/game.pak");
  // The backslash separates folders here just as a slash does.
  auto fd = folder().open_write("Tessel\\game.pak", true);
  ASSERT_TRUE(fd);
  ASSERT_TRUE(fd->write_all_at("new", 0).has_value());
  EXPECT_EQ(read_text(outside() / "victim.txt"), "keep me");
  EXPECT_FALSE(fs::is_symlink(game_dir() / "Tessel/game.pak"));
  EXPECT_EQ(read_text(game_dir() / "Tessel/game.pak"), "new");
}

TEST_F(GameFolderTest, FoldersOnThePathThatAreLinksAreReplacedNotFollowed) {
  fs::create_symlink(outside(), game_dir() / "Tessel");
  // With false the last piece is taken as a file name, so folders are made only down to Content.
  ASSERT_TRUE(folder().make_folders("Tessel/Content/victim.txt", false));
  // symlink_status looks at the entry itself; a plain is_directory would also accept a link to a
  // folder.
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(game_dir() / "Tessel")));
  auto fd = folder().open_write("Tessel/Content/victim.txt", true, true);
  ASSERT_TRUE(fd);
  EXPECT_EQ(read_text(outside() / "victim.txt"), "keep me");
}

TEST_F(GameFolderTest, WritesWithoutCreatingRefuseLinksOnTheWay) {
  fs::create_symlink(outside(), game_dir() / "Tessel");
  // Here the link is a folder on the way; further down it is the last piece of the path.
  EXPECT_FALSE(folder().open_write("Tessel/victim.txt", false));
  // This removes the link, not its target, and frees the name for a real folder.
  fs::remove(game_dir() / "Tessel");
  fs::create_directories(game_dir() / "Tessel");
  fs::create_symlink(outside() / "victim.txt", game_dir() / "Tessel/victim.txt");
  const auto fd = folder().open_write("Tessel/victim.txt", false);
  ASSERT_FALSE(fd);
  EXPECT_EQ(fd.error().code, ELOOP);
  EXPECT_FALSE(folder().open_read("Tessel/victim.txt"));
  // Climbing out with ".." is refused even when creating is allowed.
  EXPECT_FALSE(folder().open_write("../outside/victim.txt", true));
}

TEST_F(GameFolderTest, EntryDescribesTheLinkItself) {
  fs::create_symlink(outside() / "victim.txt", game_dir() / "link");
  const auto link = folder().entry("link");
  // Two layers: the outer one fails on an error, the inner one is empty when there is no such
  // entry.
  ASSERT_TRUE(link && *link);
  EXPECT_TRUE((*link)->is_link);
  EXPECT_FALSE((*link)->is_regular);
  const auto missing = folder().entry("nothing/here");
  ASSERT_TRUE(missing);
  // A missing parent folder also counts as no entry, not as an error.
  EXPECT_FALSE(*missing);
}

TEST_F(GameFolderTest, RemoveTreeRemovesLinksWithoutFollowingThem) {
  fs::create_directories(game_dir() / ".installer/sub");
  write_text(game_dir() / ".installer/sub/state.json", "{}");
  // A recursive delete that followed this link would empty the outside folder.
  fs::create_symlink(outside(), game_dir() / ".installer/sub/out");
  fs::create_symlink(outside() / "victim.txt", game_dir() / ".installer/file");
  ASSERT_TRUE(folder().remove_tree(".installer"));
  // Plain exists follows links and would miss one left dangling, so the entry itself is examined.
  EXPECT_FALSE(fs::exists(fs::symlink_status(game_dir() / ".installer")));
  EXPECT_EQ(read_text(outside() / "victim.txt"), "keep me");

  // ".installer" itself a link: the link goes, its target stays.
  fs::create_symlink(outside(), game_dir() / ".installer");
  ASSERT_TRUE(folder().remove_tree(".installer"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(game_dir() / ".installer")));
  EXPECT_EQ(read_text(outside() / "victim.txt"), "keep me");
}

// A game file that shares its inode with a file outside the game folder is replaced by a copy
// of its own before any write: appends, writes in place and truncating writes alike.
TEST_F(GameFolderTest, FileWithOtherHardLinksIsReplacedNeverWrittenThrough) {
  // Each expected text follows from writing "NEW" to a copy of "keep me": over its first three
  // bytes, after emptying it, or at its end.
  struct Case {
    const char* what;
    bool truncate;
    bool append;
    const char* expected;
  };
  for (const Case& c :
       {Case{"in place", false, false, "NEWp me"}, Case{"truncating", true, false, "NEW"},
        Case{"append", false, true, "keep meNEW"}}) {
    SCOPED_TRACE(c.what);
    // Drops the previous round's file so that each case starts from a fresh hard link to the
    // victim.
    fs::remove(game_dir() / "game.pak");
    fs::create_hard_link(outside() / "victim.txt", game_dir() / "game.pak");
    auto fd = c.append ? folder().open_append("game.pak")
                       : folder().open_write("game.pak", false, c.truncate);
    ASSERT_TRUE(fd);
    if (c.append) {
      ASSERT_TRUE(fd->write_all("NEW").has_value());
    } else {
      ASSERT_TRUE(fd->write_all_at("NEW", 0).has_value());
    }
    EXPECT_EQ(read_text(outside() / "victim.txt"), "keep me");
    // A count back at 1 shows that game.pak now has an inode of its own.
    EXPECT_EQ(fs::hard_link_count(outside() / "victim.txt"), 1u);
    EXPECT_EQ(read_text(game_dir() / "game.pak"), c.expected);
    EXPECT_FALSE(fs::exists(game_dir() / "game.pak.relink"));
  }
  // A file with one name is written in place, not copied.
  const auto before = folder().entry("game.pak");
  ASSERT_TRUE(before && *before);
  EXPECT_EQ((*before)->links, 1u);
  struct stat named {};
  // The inode is noted before opening; a replacement by a copy would give the opened file a
  // different one.
  ASSERT_EQ(::stat((game_dir() / "game.pak").c_str(), &named), 0);
  auto again = folder().open_write("game.pak", false);
  ASSERT_TRUE(again);
  const auto opened = again->facts();
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->file_index, named.st_ino);
}

// One lock holder at a time, whether the other holder is this process or another; the lock
// goes with the file that holds it.
TEST_F(GameFolderTest, LockFileAdmitsOneHolderAtATime) {
  fs::create_directories(game_dir() / ".installer");
  auto first = folder().lock_file(".installer/lock");
  ASSERT_TRUE(first);
  const auto second = folder().lock_file(".installer/lock");
  ASSERT_FALSE(second);
  // The second attempt comes from the same process, so the lock belongs to the open file and not
  // to the process.
  EXPECT_EQ(second.error().code, EWOULDBLOCK);
  *first = ql::platform::File();
  // The returned file is a temporary that closes at the end of this statement, which frees the
  // lock for the next step.
  EXPECT_TRUE(folder().lock_file(".installer/lock"));

  // The holder removed the file (the install finished): a new lock is on a new file.
  auto held = folder().lock_file(".installer/lock");
  ASSERT_TRUE(held);
  // The old lock stays on the removed file while held lives; the same path then names a new,
  // unlocked file.
  ASSERT_TRUE(folder().remove_tree(".installer"));
  fs::create_directories(game_dir() / ".installer");
  EXPECT_TRUE(folder().lock_file(".installer/lock"));
}

// Reserving makes real blocks, so the space a later run still needs counts what a sparse file
// lacks: a file pre-sized by length alone needs all of its size, a reserved one nothing.
TEST_F(GameFolderTest, ReservedFilesHoldTheirBlocksAndSparseOnesDoNot) {
  constexpr std::uint64_t kSize = 8u << 20;
  auto fd = folder().open_write("sparse.pak", true);
  ASSERT_TRUE(fd);
  // Sets the length only; no blocks are allocated for the hole.
  ASSERT_TRUE(fd->resize(kSize));
  auto sparse = folder().entry("sparse.pak");
  ASSERT_TRUE(sparse && *sparse);
  EXPECT_EQ((*sparse)->stamp.size, kSize);
  EXPECT_LT((*sparse)->allocated, kSize);
  ASSERT_TRUE(fd->reserve(kSize));
  auto reserved = folder().entry("sparse.pak");
  ASSERT_TRUE(reserved && *reserved);
  EXPECT_EQ((*reserved)->stamp.size, kSize);
  // At least, not exactly, because a file system may allocate more than was asked for.
  EXPECT_GE((*reserved)->allocated, kSize);
}

// The waits and time-outs the shipped download runs with (tests shorten them).
TEST(DownloadDefaultsTest, ProductionWaitsAndTimeOuts) {
  using std::chrono::milliseconds;
  // Left at its defaults on purpose, since those are what is being checked.
  const DownloadRequest request;
  EXPECT_EQ(request.tuning.backoff_base, milliseconds(250));
  EXPECT_EQ(request.tuning.hedge_after, milliseconds(6000));
  EXPECT_EQ(request.tuning.stall_limit, milliseconds(30'000));
  EXPECT_EQ(request.tuning.quiet_notice, milliseconds(5000));
  EXPECT_EQ(request.tuning.no_data_limit, milliseconds(180'000));
  EXPECT_EQ(request.tuning.durable_batch_bytes, std::uint64_t{256} << 20);
  EXPECT_EQ(request.workers, 64u);
  EXPECT_TRUE(request.extra_ca_pem.empty());
  const auto client = build_download_client(64, {});
  ASSERT_TRUE(client) << client.error();
  EXPECT_EQ((*client)->options().connect_timeout_ms, 15'000);
  EXPECT_EQ((*client)->options().stall_timeout_ms, 30'000);
  // The 64 passed to build_download_client comes back here, so each of the 64 default workers can
  // keep a connection.
  EXPECT_EQ((*client)->options().max_idle_connections, 64u);
  // The back-off from the shipped base: doubling per round of four origins, at most 8 s.
  EXPECT_EQ(backoff_delay(0, 4, request.tuning.backoff_base), milliseconds(250));
  EXPECT_EQ(backoff_delay(4, 4, request.tuning.backoff_base), milliseconds(500));
  // 23 / 4 is 5 full rounds: 250 * 32 = 8000 ms.
  EXPECT_EQ(backoff_delay(23, 4, request.tuning.backoff_base), milliseconds(8000));
}

TEST(GamePathsTest, JoinSplitsAtBothSeparators) {
  EXPECT_EQ(join_manifest_path("/g", "Tessel\\Binaries/Win64\\a.exe"),
            fs::path("/g/Tessel/Binaries/Win64/a.exe"));
  // Empty pieces and "." are dropped. The views point into the string literal, which outlives
  // them.
  EXPECT_EQ(name_pieces("a//b\\.\\c"), (std::vector<std::string_view>{"a", "b", "c"}));
}

TEST(InstallIoMessageTest, MapsAccessAndFullDiskToTheirSentences) {
  EXPECT_EQ(install_io_error_message(platform::os_error_from_code(EACCES)),
            "The launcher cannot write to the installation folder. Choose a folder you can write "
            "to.");
  EXPECT_EQ(install_io_error_message(platform::os_error_from_code(ENOSPC)),
            "The disk is full. Free some space and resume the installation.");
  // Other codes get a general sentence with the system's own message at its end.
  EXPECT_EQ(install_io_error_message(platform::os_error_from_code(EIO)),
            "Could not write the game files: " + platform::os_error_from_code(EIO).message());
}

TEST(FreeSpaceTest, NeedsOneGibibyteOfHeadroomAndShowsTheAmountsInGigabytes) {
  // 300 GB plus 1 GiB (about 1.07 GB) is 301.07 GB; less the 200 GB free, 101.07 GB is missing.
  // Both are rounded to one decimal.
  EXPECT_EQ(not_enough_space_message(300'000'000'000, 200'000'000'000),
            "Not enough free disk space: 101.1 GB more is needed on this drive (200.0 GB free, "
            "301.1 GB required).");
  // Free space equal to need plus headroom is enough; one byte less, as below, is not.
  EXPECT_EQ(not_enough_space_message(1, 1 + (std::uint64_t{1} << 30)), std::nullopt);
  EXPECT_NE(not_enough_space_message(1, std::uint64_t{1} << 30), std::nullopt);
}

// The sentence is the same under a locale that writes a decimal comma.
TEST(FreeSpaceTest, AmountsKeepTheirPointUnderADecimalCommaLocale) {
  const ql::testing::TempDir locales;
  const std::string compile = "localedef -i de_DE -f UTF-8 '" +
                              (locales.path() / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
  // Skips where the tool or the locale's sources are not installed.
  if (std::system(compile.c_str()) != 0) GTEST_SKIP() << "localedef cannot build de_DE";
  ::setenv("LOCPATH", locales.path().c_str(), 1);
  // Only stored here and asserted after the reset: a failing ASSERT returns at once and would
  // leave the process-wide locale German for later tests.
  const bool german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  const auto message = not_enough_space_message(1'500'000'000, 1'000'000'000);
  std::setlocale(LC_NUMERIC, "C");
  ::unsetenv("LOCPATH");
  ASSERT_TRUE(german);
  // 1.5 GB plus the headroom is 2.57 GB, of which 1.57 GB is missing.
  EXPECT_EQ(message,
            "Not enough free disk space: 1.6 GB more is needed on this drive (1.0 GB "
            "free, 2.6 GB required).");
}

}  // namespace
}  // namespace ql::install
