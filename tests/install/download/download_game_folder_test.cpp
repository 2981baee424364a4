// File access in the game folder never follows a link planted below it, and the install's
// error sentences.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "install/download/download_game.hpp"
#include "install/download/game_folder.hpp"
#include "platform/posix/fd_io.hpp"
#include "testing/support/temp_dir.hpp"

namespace ql::install {
namespace {

namespace fs = std::filesystem;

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
    write_text(outside() / "victim.txt", "keep me");
    auto opened = GameFolder::open(game_dir(), false);
    ASSERT_TRUE(opened);
    folder_.emplace(std::move(*opened));
  }
  fs::path game_dir() const { return root_ / "game"; }
  fs::path outside() const { return root_ / "outside"; }
  const GameFolder& folder() const { return *folder_; }

  testing::TempDir root_;
  std::optional<GameFolder> folder_;
};

TEST_F(GameFolderTest, CreatingWriteReplacesALinkStandingWhereTheFileBelongs) {
  fs::create_directories(game_dir() / "Tessel");
  fs::create_symlink(outside() / "victim.txt", game_dir() / "Tessel/game.pak");
  auto fd = folder().open_write("Tessel\\game.pak", true);
  ASSERT_TRUE(fd);
  ASSERT_TRUE(platform::write_all_at(fd->get(), "new", 0).has_value());
  EXPECT_EQ(read_text(outside() / "victim.txt"), "keep me");
  EXPECT_FALSE(fs::is_symlink(game_dir() / "Tessel/game.pak"));
  EXPECT_EQ(read_text(game_dir() / "Tessel/game.pak"), "new");
}

TEST_F(GameFolderTest, FoldersOnThePathThatAreLinksAreReplacedNotFollowed) {
  fs::create_symlink(outside(), game_dir() / "Tessel");
  ASSERT_TRUE(folder().make_folders("Tessel/Content/victim.txt", false));
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(game_dir() / "Tessel")));
  auto fd = folder().open_write("Tessel/Content/victim.txt", true, true);
  ASSERT_TRUE(fd);
  EXPECT_EQ(read_text(outside() / "victim.txt"), "keep me");
}

TEST_F(GameFolderTest, WritesWithoutCreatingRefuseLinksOnTheWay) {
  fs::create_symlink(outside(), game_dir() / "Tessel");
  EXPECT_FALSE(folder().open_write("Tessel/victim.txt", false));
  fs::remove(game_dir() / "Tessel");
  fs::create_directories(game_dir() / "Tessel");
  fs::create_symlink(outside() / "victim.txt", game_dir() / "Tessel/victim.txt");
  const auto fd = folder().open_write("Tessel/victim.txt", false);
  ASSERT_FALSE(fd);
  EXPECT_EQ(fd.error().code, ELOOP);
  EXPECT_FALSE(folder().open_read("Tessel/victim.txt"));
  EXPECT_FALSE(folder().open_write("../outside/victim.txt", true));
}

TEST_F(GameFolderTest, EntryDescribesTheLinkItself) {
  fs::create_symlink(outside() / "victim.txt", game_dir() / "link");
  const auto link = folder().entry("link");
  ASSERT_TRUE(link && *link);
  EXPECT_TRUE((*link)->is_link);
  EXPECT_FALSE((*link)->is_regular);
  const auto missing = folder().entry("nothing/here");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
}

TEST_F(GameFolderTest, RemoveTreeRemovesLinksWithoutFollowingThem) {
  fs::create_directories(game_dir() / ".installer/sub");
  write_text(game_dir() / ".installer/sub/state.json", "{}");
  fs::create_symlink(outside(), game_dir() / ".installer/sub/out");
  fs::create_symlink(outside() / "victim.txt", game_dir() / ".installer/file");
  ASSERT_TRUE(folder().remove_tree(".installer"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(game_dir() / ".installer")));
  EXPECT_EQ(read_text(outside() / "victim.txt"), "keep me");

  // ".installer" itself a link: the link goes, its target stays.
  fs::create_symlink(outside(), game_dir() / ".installer");
  ASSERT_TRUE(folder().remove_tree(".installer"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(game_dir() / ".installer")));
  EXPECT_EQ(read_text(outside() / "victim.txt"), "keep me");
}

TEST(GamePathsTest, JoinSplitsAtBothSeparators) {
  EXPECT_EQ(join_manifest_path("/g", "Tessel\\Binaries/Win64\\a.exe"),
            fs::path("/g/Tessel/Binaries/Win64/a.exe"));
  EXPECT_EQ(name_pieces("a//b\\.\\c"), (std::vector<std::string_view>{"a", "b", "c"}));
}

TEST(InstallIoMessageTest, MapsAccessAndFullDiskToTheirSentences) {
  EXPECT_EQ(install_io_error_message(platform::os_error_from_code(EACCES)),
            "The launcher cannot write to the installation folder. Choose a folder you can write "
            "to.");
  EXPECT_EQ(install_io_error_message(platform::os_error_from_code(ENOSPC)),
            "The disk is full. Free some space and resume the installation.");
  EXPECT_EQ(install_io_error_message(platform::os_error_from_code(EIO)),
            "Could not write the game files: " + platform::os_error_from_code(EIO).message());
}

TEST(FreeSpaceTest, NeedsOneGibibyteOfHeadroomAndShowsTheAmountsInGigabytes) {
  EXPECT_EQ(not_enough_space_message(300'000'000'000, 200'000'000'000),
            "Not enough free disk space: 101.1 GB more is needed on this drive (200.0 GB free, "
            "301.1 GB required).");
  EXPECT_EQ(not_enough_space_message(1, 1 + (std::uint64_t{1} << 30)), std::nullopt);
  EXPECT_NE(not_enough_space_message(1, std::uint64_t{1} << 30), std::nullopt);
}

}  // namespace
}  // namespace ql::install
