/*
 * Checks which old files the cleanup deletes from a game folder, what it reports and what it must
 * leave alone. Tests fill a temporary folder, run the cleanup with a string stream and compare
 * both the disk and the reported lines. Log files have no fixed name, so their name rule is also
 * tested alone, through a table of accepted and refused names.
 */
#include "install/legacy_game_files.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "testing/fake_shell/file_text.hpp"
#include "testing/support/param_name.hpp"
#include "testing/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using ql::install::is_legacy_port_file;
using ql::install::remove_legacy_game_files;
using ql::testing::TempDir;
using ql::testing::write_file;

// The newline that ends the last message adds no empty entry, and empty output gives an empty
// list.
std::vector<std::string> lines_of(const std::ostringstream& out) {
  std::vector<std::string> lines;
  std::istringstream in(out.str());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// ---- game-side files ------------------------------------------------------------------------

TEST(RemoveLegacyGameFiles, RemovesTheListedFilesAndPortLogsOnly) {
  TempDir game;
  // The order counts: the messages are compared in this sequence, with the log after the fixed
  // names. Its capitals show that the log rule ignores letter case.
  const std::vector<std::string> removed_names = {"CorvelHalvor.dll",
                                                  "CorvelHalvor.dll.bak",
                                                  "CorvelHalvor.dll.new",
                                                  "HalvorTransport.dll",
                                                  "HalvorTransport.dll.bak",
                                                  "HalvorTransport.dll.new",
                                                  ".corvelhalvor-managed-flags.json",
                                                  ".corvelhalvor-runtime-version",
                                                  "CORVELHALVOR_DLL_PORT_1.LOG"};
  for (const auto& name : removed_names) write_file(game / name);
  fs::create_directory(game / "corvelhalvor_dll_port_dir.log");  // a folder: left alone
  write_file(game / "Quellmark.exe");
  TempDir outside;
  write_file(outside / "victim.dll", "keep");
  // The plain file has to go first, because a link cannot be created over an existing name.
  fs::remove(game / "HalvorTransport.dll");
  fs::create_symlink(outside / "victim.dll", game / "HalvorTransport.dll");  // removed as a link

  std::ostringstream progress;
  remove_legacy_game_files(game.path(), progress);

  std::vector<std::string> expected;
  for (const auto& name : removed_names) {
    expected.push_back("[legacy cleanup] removed " + (game / name).string());
    // Looks at the link itself and not at its target, so a link left behind would be noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(game / name))) << name;
  }
  EXPECT_THAT(lines_of(progress), ::testing::ElementsAreArray(expected));
  EXPECT_TRUE(fs::is_directory(game / "corvelhalvor_dll_port_dir.log"));
  EXPECT_TRUE(fs::exists(game / "Quellmark.exe"));
  // Had the cleanup followed the link, this file would be gone.
  EXPECT_TRUE(fs::exists(outside / "victim.dll"));
}

TEST(RemoveLegacyGameFiles, LeavesFoldersOfListedNamesAndMissingFoldersSilently) {
  TempDir game;
  fs::create_directory(game / "CorvelHalvor.dll");
  std::ostringstream progress;
  remove_legacy_game_files(game.path(), progress);
  // Both calls write to one stream, so the empty text below covers the folder and the missing
  // path.
  remove_legacy_game_files(game / "missing", progress);
  EXPECT_EQ(progress.str(), "");
  EXPECT_TRUE(fs::is_directory(game / "CorvelHalvor.dll"));
}

struct PortNameCase {
  const char* name;
  bool accepted;
};

// GoogleTest finds this by argument type and prints the name in place of the raw bytes.
void PrintTo(const PortNameCase& c, std::ostream* os) {
  *os << c.name;
}

class LegacyPortFile : public ::testing::TestWithParam<PortNameCase> {};

TEST_P(LegacyPortFile, IsRecognisedByPrefixAndSuffix) {
  EXPECT_EQ(is_legacy_port_file(GetParam().name), GetParam().accepted);
}

// The refused names fail in turn on a wrong ending, a character before the prefix, a missing
// ending, and a byte that is not valid UTF-8 although prefix and suffix fit.
INSTANTIATE_TEST_SUITE_P(Names, LegacyPortFile,
                         ::testing::Values(PortNameCase{"corvelhalvor_dll_port.log", true},
                                           PortNameCase{"CORVELHALVOR_DLL_PORT-2025.LOG", true},
                                           PortNameCase{"corvelhalvor_dll_port_x.Log", true},
                                           PortNameCase{"corvelhalvor_dll_port.txt", false},
                                           PortNameCase{"xcorvelhalvor_dll_port.log", false},
                                           PortNameCase{"corvelhalvor_dll_port", false},
                                           PortNameCase{"corvelhalvor_dll_port\xff.log", false}),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so these
                           // file names cannot be used directly.
                           return ql::testing::param_name(info.param.name, info.index);
                         });

}  // namespace
