/*
 * Checks how the game's location is stored and found: the launcher's data folder, the JSON file
 * that holds the executable's path, and the lookup that turns a picked folder into an executable.
 * Tests that touch the disk build their own temporary tree, so none depends on another's files.
 * The config tests pass the roaming folder in through a fake, then compare the written text
 * exactly and read the path back. The location tests compare canonical paths and check refusals by
 * their exact sentences.
 */
#include "install/install_config.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "testing/fake_shell/fixed_folders.hpp"
#include "testing/support/temp_dir.hpp"

namespace ql::install {
namespace {
namespace fs = std::filesystem;

// The launcher keeps its data in the roaming folder; the local folder is the same one here.
ql::testing::FixedFolders roaming_folders(const fs::path& roaming) {
  return {roaming, roaming};
}

// Parents are created first because an ofstream makes no directories and would fail here without a
// sign. The content is one letter, so a lookup that accepts such a file goes by its name and type.
void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

TEST(InstallConfig, DataFolderIsCreatedWithItsParents) {
  ql::testing::TempDir dir;
  const auto folders = roaming_folders(dir / "a" / "b");
  EXPECT_EQ(app_data_dir(folders).value(), dir / "a" / "b" / "games.velmora.launcher");
  EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "games.velmora.launcher"));
  // With no known folder the answer is an error, not a path relative to the working directory.
  EXPECT_EQ(app_data_dir(ql::testing::FixedFolders(std::nullopt, std::nullopt)).error(),
            "unknown path");
}

TEST(InstallConfig, WritesTheExactFormAndReadsItBack) {
  ql::testing::TempDir dir;
  const auto folders = roaming_folders(dir.path());
  const auto file = dir / "games.velmora.launcher" / "install.json";
  // Has to run before the write: a file that does not exist yet reads as none.
  EXPECT_FALSE(read_install_config(folders));
  ASSERT_TRUE(write_install_config(folders, "/games/Q \"1\"/Quellmark-Win64-Shipping.exe"));
  // The raw text is compared apart from the reader, so a mistake shared by writer and reader
  // cannot cancel out.
  std::stringstream text;
  text << std::ifstream(file).rdbuf();
  EXPECT_EQ(text.str(),
            "{\n  \"game_exe_path\": \"/games/Q \\\"1\\\"/Quellmark-Win64-Shipping.exe\"\n}");
  EXPECT_EQ(read_install_config(folders).value(), "/games/Q \"1\"/Quellmark-Win64-Shipping.exe");
  // Bytes that are not valid text are written as U+FFFD.
  EXPECT_EQ(install_config_text("/a\xff"), "{\n  \"game_exe_path\": \"/a\xEF\xBF\xBD\"\n}");
}

TEST(InstallConfig, UnusableTextReadsAsNone) {
  const char* none[] = {"",
                        "{}",
                        R"({"game_exe_path": null})",
                        R"({"game_exe_path": 5})",
                        R"({"game_exe_path": "a", "game_exe_path": "b"})",
                        R"({"game_exe_path": "a"} trailing)",
                        "not json",
                        R"(["a"])"};
  for (const char* t : none) EXPECT_FALSE(parse_install_config(t)) << t;
  // Only the top-level key counts: the nested one is neither a duplicate nor a wrong type, and
  // unknown keys are ignored.
  EXPECT_EQ(
      parse_install_config(R"({"extra": {"game_exe_path": 1}, "game_exe_path": "/x"})").value(),
      "/x");
}

TEST(GameLocation, PickedFoldersLeadToTheSameExecutable) {
  ql::testing::TempDir dir;
  const auto root = dir / "Game";
  const auto exe = root / "Tessel" / "Binaries" / "Win64" / kGameExeName;
  touch(exe);
  const auto canonical = fs::canonical(exe);
  for (const auto& picked : {root, root / "Tessel", root / "Tessel" / "Binaries" / "Win64"}) {
    EXPECT_EQ(resolve_picked_game_folder(picked).value(), canonical) << picked;
  }
  // The executable's name in other letter case is accepted, keeping its own spelling.
  const auto lower = dir / "Lower" / "quellmark-win64-shipping.exe";
  touch(lower);
  EXPECT_EQ(resolve_picked_game_folder(dir / "Lower").value(), fs::canonical(lower));
  // An executable directly in the picked folder wins over the tree below it.
  touch(root / kGameExeName);
  // The deeper executable from the start of the test still exists, so this checks precedence. It
  // must follow the loop, which expects the deeper one.
  EXPECT_EQ(resolve_picked_game_folder(root).value(), fs::canonical(root / kGameExeName));
  // A candidate that is a folder is skipped.
  fs::create_directories(dir / "Dir" / kGameExeName);
  touch(dir / "Dir" / "Binaries" / "Win64" / kGameExeName);
  EXPECT_EQ(resolve_picked_game_folder(dir / "Dir").value(),
            fs::canonical(dir / "Dir" / "Binaries" / "Win64" / kGameExeName));
}

TEST(GameLocation, RefusalsGiveTheirSentences) {
  ql::testing::TempDir dir;
  touch(dir / "file.txt");
  fs::create_directories(dir / "Empty");
  touch(dir / "Other" / "Quellmark-Win64-Shipping.exe.bak");
  struct Case {
    std::function<std::expected<fs::path, std::string>()> call;
    const char* message;
  };
  // The root is its own parent and an empty path has an empty one, so neither yields an install
  // folder.
  const std::vector<Case> cases = {
      {[&] { return resolve_picked_game_folder(dir / "missing"); }, kFolderMissing},
      {[&] { return resolve_picked_game_folder(dir / "file.txt"); }, kSelectFolderNotFile},
      {[&] { return resolve_picked_game_folder(dir / "Empty"); }, kExeNotFound},
      {[&] { return validate_game_exe_path(dir / "missing.exe"); }, kFileMissing},
      {[&] { return validate_game_exe_path(dir / "Other" / "Quellmark-Win64-Shipping.exe.bak"); },
       kSelectExe},
      {[&] { return validate_game_exe_path(dir / "file.txt"); }, kSelectExe},
      {[&] { return parent_install_folder("/"); }, kInvalidInstallPath},
      {[&] { return parent_install_folder(""); }, kInvalidInstallPath},
  };
  for (const auto& c : cases) {
    auto r = c.call();
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error(), c.message);
  }
  EXPECT_EQ(parent_install_folder("/games/Quellmark-Win64-Shipping.exe").value(), "/games");
  EXPECT_EQ(std::string(kGameExeName).size(), 28u);
}

}  // namespace
}  // namespace ql::install
