#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "launch/managed_flags.hpp"
#include "testing/fake_shell/file_text.hpp"
#include "testing/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using ql::launch::sync_managed_flags;
using ql::testing::read_file;
using ql::testing::TempDir;
using ql::testing::write_file;

constexpr char kFlag[] = "VERBOSE_DIAG.flag";
constexpr char kList[] = ".velmora-managed-flags.json";
constexpr char kVerbose[] = "diagnostics.verbose";

enum class Entry { none, file, folder };

Entry entry_at(const fs::path& path) {
  if (fs::is_directory(path)) return Entry::folder;
  return fs::exists(path) ? Entry::file : Entry::none;
}

ino_t inode_of(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

struct FlagCase {
  const char* name;
  Entry flag_before;
  std::optional<std::string> list_before;  // none: no list file
  std::vector<std::string> ids;
  std::optional<std::string> error;
  Entry flag_after;
  std::optional<std::string> list_after;  // none: no list file
  bool list_written;
};

void PrintTo(const FlagCase& c, std::ostream* os) {
  *os << c.name;
}

class SyncManagedFlags : public ::testing::TestWithParam<FlagCase> {};

TEST_P(SyncManagedFlags, ReconcilesTheGameFolder) {
  const FlagCase& c = GetParam();
  TempDir game;
  if (c.flag_before == Entry::file) std::ofstream(game / kFlag) << "player's";
  if (c.flag_before == Entry::folder) fs::create_directory(game / kFlag);
  if (c.list_before) std::ofstream(game / kList, std::ios::binary) << *c.list_before;
  const ino_t list_inode = inode_of(game / kList);

  const auto result = sync_managed_flags(game.path(), c.ids);

  if (c.error) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), *c.error);
  } else {
    EXPECT_TRUE(result.has_value()) << result.error();
  }
  EXPECT_EQ(entry_at(game / kFlag), c.flag_after);
  if (c.flag_before == Entry::none && c.flag_after == Entry::file) {
    EXPECT_EQ(fs::file_size(game / kFlag), 0u);  // created empty
  }
  if (c.flag_before == Entry::file && c.flag_after == Entry::file) {
    EXPECT_EQ(read_file(game / kFlag), "player's");  // never rewritten
  }
  if (c.list_after) {
    EXPECT_EQ(read_file(game / kList), *c.list_after);
  } else {
    EXPECT_FALSE(fs::exists(game / kList));
  }
  if (c.list_before) {
    EXPECT_EQ(inode_of(game / kList) != list_inode, c.list_written);
  }
  EXPECT_FALSE(fs::exists(game / (std::string(kList) + ".tmp")));
}

const std::string kManaged = R"(["VERBOSE_DIAG.flag"])";

INSTANTIATE_TEST_SUITE_P(
    Scenarios, SyncManagedFlags,
    ::testing::Values(FlagCase{"ListedFeatureCreatesAndRecordsTheFlag",
                               Entry::none,
                               std::nullopt,
                               {kVerbose},
                               std::nullopt,
                               Entry::file,
                               kManaged,
                               true},
                      FlagCase{"SameCallAgainTouchesNothing",
                               Entry::file,
                               kManaged,
                               {kVerbose},
                               std::nullopt,
                               Entry::file,
                               kManaged,
                               false},
                      FlagCase{"DroppedFeatureDeletesItsFlag",
                               Entry::file,
                               kManaged,
                               {},
                               std::nullopt,
                               Entry::none,
                               "[]",
                               true},
                      FlagCase{"PlayersFlagStaysWhileNotListed",
                               Entry::file,
                               std::nullopt,
                               {},
                               std::nullopt,
                               Entry::file,
                               std::nullopt,
                               false},
                      FlagCase{"PlayersFlagStaysUnrecordedWhenListed",
                               Entry::file,
                               std::nullopt,
                               {kVerbose},
                               std::nullopt,
                               Entry::file,
                               std::nullopt,
                               false},
                      FlagCase{"PlayersFlagStaysWhenDroppedAgain",
                               Entry::file,
                               "[]",
                               {},
                               std::nullopt,
                               Entry::file,
                               "[]",
                               false},
                      FlagCase{"ManagedFlagDeletedByPlayerIsCreatedAgain",
                               Entry::none,
                               kManaged,
                               {kVerbose},
                               std::nullopt,
                               Entry::file,
                               kManaged,
                               true},
                      FlagCase{"ManagedFlagAlreadyGoneIsForgotten",
                               Entry::none,
                               kManaged,
                               {},
                               std::nullopt,
                               Entry::none,
                               "[]",
                               true},
                      FlagCase{"UnknownNamesAreKept",
                               Entry::file,
                               R"(["VERBOSE_DIAG.flag","OTHER.flag"])",
                               {},
                               std::nullopt,
                               Entry::none,
                               R"(["OTHER.flag"])",
                               true},
                      FlagCase{"ReadFormAllowsWhiteSpaceAndDuplicates",
                               Entry::none,
                               " \t[\"Z.flag\", \"A.flag\",\"Z.flag\"]\r\n",
                               {kVerbose},
                               std::nullopt,
                               Entry::file,
                               R"(["A.flag","VERBOSE_DIAG.flag","Z.flag"])",
                               true},
                      FlagCase{"FolderOfTheFlagsNameCountsAsPresent",
                               Entry::folder,
                               std::nullopt,
                               {kVerbose},
                               std::nullopt,
                               Entry::folder,
                               std::nullopt,
                               false},
                      FlagCase{"ManagedFolderCannotBeDisabled",
                               Entry::folder,
                               kManaged,
                               {},
                               "Couldn't disable VERBOSE_DIAG.flag: Is a directory (os error 21)",
                               Entry::folder,
                               kManaged,
                               false},
                      FlagCase{"IdsAreCaseSensitive",
                               Entry::none,
                               std::nullopt,
                               {"Diagnostics.Verbose"},
                               std::nullopt,
                               Entry::none,
                               std::nullopt,
                               false},
                      FlagCase{"NoIdsAndNoListDoNothing",
                               Entry::none,
                               std::nullopt,
                               {},
                               std::nullopt,
                               Entry::none,
                               std::nullopt,
                               false},
                      FlagCase{"TrailingTextMakesTheListEmpty",
                               Entry::file,
                               kManaged + " x",
                               {},
                               std::nullopt,
                               Entry::file,
                               kManaged + " x",
                               false},
                      FlagCase{"ByteOrderMarkMakesTheListEmpty",
                               Entry::file,
                               "\xEF\xBB\xBF" + kManaged,
                               {},
                               std::nullopt,
                               Entry::file,
                               "\xEF\xBB\xBF" + kManaged,
                               false},
                      FlagCase{"NonStringsMakeTheListEmpty",
                               Entry::file,
                               R"(["VERBOSE_DIAG.flag",1])",
                               {},
                               std::nullopt,
                               Entry::file,
                               R"(["VERBOSE_DIAG.flag",1])",
                               false},
                      FlagCase{"InvalidUtf8MakesTheListEmpty",
                               Entry::file,
                               "[\"VERBOSE_DIAG.flag\xff\"]",
                               {},
                               std::nullopt,
                               Entry::file,
                               "[\"VERBOSE_DIAG.flag\xff\"]",
                               false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SyncManagedFlagsSafety, AFlagThatCannotBeRecordedIsTakenBackAndReported) {
  TempDir game;
  // Something undeletable at the temporary file's path makes the list unwritable.
  fs::create_directories(game / (std::string(kList) + ".tmp") / "blocker");
  const auto result = sync_managed_flags(game.path(), {kVerbose});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Couldn't enable VERBOSE_DIAG.flag: File exists (os error 17)");
  EXPECT_FALSE(fs::exists(game / kFlag));
  EXPECT_FALSE(fs::exists(game / kList));
}

TEST(SyncManagedFlagsSafety, TheListIsReplacedNeverWrittenThroughALink) {
  TempDir game, outside;
  std::ofstream(outside / "victim.json", std::ios::binary) << kManaged;
  fs::create_symlink(outside / "victim.json", game / kList);
  ASSERT_TRUE(sync_managed_flags(game.path(), {}).has_value());  // the flag is no longer listed
  EXPECT_FALSE(fs::is_symlink(game / kList));
  EXPECT_EQ(read_file(game / kList), "[]");
  EXPECT_EQ(read_file(outside / "victim.json"), kManaged);
}

}  // namespace
