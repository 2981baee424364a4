/*
 * Checks the rules for where the game may be installed, how much space that takes, and how an
 * install or a stopped job is recognised later. The fixture generates a small build in a temporary
 * folder and ties the install settings to its manifest; the tests then lay out full, empty or
 * resumable folders and compare the answers. Free space is passed in as a function, so the space
 * figures do not depend on the machine; only the last default-folder check looks at real volumes.
 * The pending-job test works on text alone and needs no fixture.
 */
#include "install/jobs/install_folders.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "install/epic_chunk.hpp"
#include "install/install_config.hpp"
#include "install/jobs/install_jobs.hpp"
#include "install/jobs/pending_job.hpp"
#include "testing/fake_shell/fixed_folders.hpp"
#include "testing/manifest_writer/manifest_writer.hpp"
#include "testing/support/temp_dir.hpp"

namespace ql::install {
namespace {

namespace fs = std::filesystem;

// Widened before the shift so that products such as 10 * kGiB, which do not fit in 32 bits, are
// computed in 64.
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

class InstallFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    spec_ = ql::testing::generated_build_spec(3u << 20, 5, 1u << 20, 50, 3);
    build_ = ql::testing::write_game_build(spec_, dir_ / "cdn");
    // The expected hash and the built-in manifest come from the same output, so the settings can
    // be filled only after the build is written. A mismatch between them would make the folders
    // below belong to some other build.
    settings_.expected_manifest_sha1 = build_.manifest_sha1;
    settings_.builtin_manifest = build_.manifest;
    settings_.manifest_file_name = "Quellmark_1.14.7.647472.manifest";
  }
  // A folder holding the whole build with its manifest copy.
  fs::path installed_folder(const std::string& name) {
    const fs::path folder = dir_ / name;
    ql::testing::write_game_files(spec_, folder);
    fs::create_directories(folder / ".installer");
    // The place of the copy is worked out from settings_, so this helper works only after SetUp.
    // The copy matters: without it the same game files are not counted as present when space is
    // computed.
    ql::testing::write_bytes(manifest_copy_path(settings_, folder), build_.manifest);
    return folder;
  }
  // Ignores the path and gives the same answer for any folder; nullopt plays a volume whose free
  // space cannot be read.
  static FreeSpace fixed_free(std::optional<std::uint64_t> bytes) {
    return [bytes](const fs::path&) { return bytes; };
  }

  ql::testing::TempDir dir_{"ql-install-folders"};
  ql::testing::BuildSpec spec_;
  ql::testing::BuildOutput build_;
  config::InstallSettings settings_{};
};

TEST_F(InstallFolders, ChosenFolderTextsAreCheckedByTheFolderRules) {
  // A regular file used as a parent makes folder creation fail for any user, which permission bits
  // would not do for root.
  std::ofstream(dir_ / "a-file") << "x";
  struct Case {
    std::string text;
    std::optional<std::string> error;  // none: accepted
  };
  // Relative paths, the root and empty text share one refusal. Spaces are trimmed before the
  // check, so "  /  " is still the root, and the last text is accepted despite its spaces and tab.
  const Case cases[] = {
      {"Games", kWholeDrive},
      {"Games/Quellmark", kWholeDrive},
      {"/", kWholeDrive},
      {"  /  ", kWholeDrive},
      {"", kWholeDrive},
      {(dir_ / "a-file" / "Quellmark").string(), kFolderNotWritable},
      {"  " + (dir_ / "Games" / "Quellmark").string() + " \t", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto checked = check_install_folder(c.text);
    if (c.error) {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), *c.error);
      continue;
    }
    ASSERT_TRUE(checked) << checked.error();
    // Nothing created this folder beforehand, so the check itself makes it and answers with its
    // canonical path. It also leaves .installer behind, but no write-test file.
    EXPECT_EQ(*checked, fs::canonical(dir_ / "Games" / "Quellmark"));
    EXPECT_TRUE(fs::is_directory(*checked / ".installer"));
    EXPECT_FALSE(fs::exists(*checked / ".installer" / "write-test"));
  }
}

TEST_F(InstallFolders, RequiredSpaceIsWhatIsMissingPlusTheReserve) {
  const fs::path full = installed_folder("full");
  // Summed from the spec rather than from the code under test, so the expected figures stay
  // independent of it.
  const std::uint64_t install = 0 + [&] {
    std::uint64_t sum = 0;
    for (const auto& f : spec_.files) sum += f.size;
    return sum;
  }();
  struct Case {
    const char* name;
    fs::path folder;
    std::optional<std::uint64_t> free;
    std::uint64_t required;
    bool enough;
  };
  // The reserve is 1 GiB. A complete folder misses nothing, so exactly 1 GiB free is enough and
  // one byte less is not. Unknown free space counts as enough, so it does not block an install.
  const Case cases[] = {
      {"whole game with its manifest copy", full, kGiB, kGiB, true},
      {"whole game, one byte short", full, kGiB - 1, kGiB, false},
      {"empty folder", dir_ / "empty", 10 * kGiB, install + kGiB, true},
      {"free space unknown", dir_ / "empty", std::nullopt, install + kGiB, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto overview = install_folder_overview(settings_, c.folder, fixed_free(c.free));
    EXPECT_EQ(overview.required_bytes, c.required);
    EXPECT_EQ(overview.enough_space, c.enough);
    EXPECT_EQ(overview.free_bytes, c.free);
    EXPECT_EQ(overview.has_game, c.folder == full);
    EXPECT_EQ(not_enough_space_sentence(overview).has_value(), !c.enough);
  }
  // The whole game without its manifest copy needs the install size again.
  fs::remove_all(full / ".installer");
  // Stays last, since the first two cases need the manifest copy that has just been removed.
  EXPECT_EQ(install_folder_overview(settings_, full, fixed_free(0)).required_bytes, install + kGiB);
}

TEST_F(InstallFolders, NotEnoughSpaceSentenceNamesTheVolumesNumbers) {
  InstallOverview overview;
  // The shortfall is 17,595,371,247 - 2,500,000,000 = 15,095,371,247 bytes, shown as 15.1 GB.
  // Units are powers of ten with one decimal; binary units would give about 14.1.
  overview.free_bytes = 2'500'000'000;
  overview.required_bytes = 17'595'371'247;
  overview.enough_space = false;
  EXPECT_EQ(not_enough_space_sentence(overview),
            "Not enough free disk space: 15.1 GB more is needed on this drive (2.5 GB free, 17.6 "
            "GB required).");
}

TEST_F(InstallFolders, DefaultFolderIsOnTheVolumeWithTheMostFreeSpace) {
  using C = DefaultFolderCandidate;
  const fs::path fallback = "/home/p/Games/Quellmark";
  struct Case {
    const char* name;
    std::vector<C> candidates;
    fs::path expected;
  };
  // A later candidate must have strictly more space to win, so 9 against 9 keeps "/a". An unknown
  // amount loses even to a single byte, and the fallback is used only when no amount is known.
  const Case cases[] = {
      {"most free wins", {{"/a", 5}, {"/b", 9}, {"/c", 7}}, "/b"},
      {"a tie keeps the earlier", {{"/a", 9}, {"/b", 9}}, "/a"},
      {"unknown free space is skipped", {{"/a", std::nullopt}, {"/b", 1}}, "/b"},
      {"nothing known", {{"/a", std::nullopt}}, fallback},
      {"no volume", {}, fallback},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(choose_default_install_folder(c.candidates, fallback), c.expected);
  }
  // On this machine: a folder named Quellmark under Games on a writable volume.
  const fs::path chosen = default_install_folder();
  // The volume differs between machines, so only the last two path parts are checked.
  EXPECT_EQ(chosen.filename(), "Quellmark");
  EXPECT_EQ(chosen.parent_path().filename(), "Games");
}

TEST_F(InstallFolders, PickedFolderKeepsAGameFolderAndNestsAnyOther) {
  fs::create_directories(dir_ / "holds-tessel" / "Tessel");
  const fs::path resumable = installed_folder("resumable");
  ASSERT_TRUE(GameFolder::open(resumable, false));
  // A valid resume state marks the folder of a stopped install.
  ql::testing::write_bytes(resumable / ".installer/state.json", [&] {
    // The state carries this build's manifest hash, which ties the stopped install to the current
    // settings.
    const std::string text =
        "{\"manifest_sha1\":\"" + build_.manifest_sha1 + "\",\"pending\":[0],\"round\":0}";
    return std::vector<std::uint8_t>(text.begin(), text.end());
  }());
  struct Case {
    fs::path picked;
    fs::path expected;
  };
  // Nesting keeps game files out of a general folder such as Games. The name matches in any letter
  // case, so QUELLMARK gets no second Quellmark inside it, and an empty Tessel subfolder is enough
  // to keep a folder as it is.
  const Case cases[] = {
      {dir_ / "Games", dir_ / "Games" / "Quellmark"},
      {dir_ / "QUELLMARK", dir_ / "QUELLMARK"},
      {dir_ / "holds-tessel", dir_ / "holds-tessel"},
      {resumable, resumable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.picked);
    EXPECT_EQ(install_target_folder(settings_, c.picked), c.expected);
  }
}

TEST_F(InstallFolders, RecordedInstallIsFoundOnlyWithItsExecutable) {
  ql::testing::TempDir roaming{"ql-roaming"};
  ql::testing::FixedFolders folders{roaming.path(), std::nullopt};
  EXPECT_EQ(installed_game_folder(folders), std::nullopt);
  const fs::path game = installed_folder("game");
  const fs::path exe = game / kGameExeInFolder;
  ASSERT_TRUE(write_install_config(folders, exe));
  // The record names the executable, and the answer is that path with the whole kGameExeInFolder
  // part taken off.
  EXPECT_EQ(installed_game_folder(folders), game);
  // The record itself stays, which shows that install.json alone does not count as an install.
  fs::remove(exe);
  EXPECT_EQ(installed_game_folder(folders), std::nullopt);
}

TEST(PendingJobFile, ReadsOnlyTheWrittenShape) {
  const PendingJob job{.game_dir = "/games/Quellmark", .mode = InstallMode::repair};
  // The completed flag is absent from the text while false, and a text without it reads back as an
  // equal job.
  EXPECT_EQ(pending_job_text(job),
            "{\n  \"gameDir\": \"/games/Quellmark\",\n  \"mode\": \"repair\"\n}");
  EXPECT_EQ(parse_pending_job(pending_job_text(job)), job);
  PendingJob completed = job;
  completed.mode = InstallMode::install;
  completed.completed = true;
  EXPECT_EQ(parse_pending_job(pending_job_text(completed)), completed);
  struct Case {
    const char* text;
    bool accepted;
  };
  // Unknown keys and trailing spaces are accepted. The mode is case-sensitive, both keys are
  // required, and a repeated key is refused even when its values agree.
  const Case cases[] = {
      {R"({"gameDir":"/g","mode":"install","other":1})", true},
      {R"({"gameDir":"/g","mode":"install"}  )", true},
      {R"({"gameDir":"/g","mode":"Install"})", false},
      {R"({"gameDir":"/g"})", false},
      {R"({"mode":"repair"})", false},
      {R"({"gameDir":"/g","mode":"repair","mode":"repair"})", false},
      {R"({"gameDir":"/g","mode":"repair"} x)", false},
      {R"({"gameDir":5,"mode":"repair"})", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_pending_job(c.text).has_value(), c.accepted) << c.text;
  }
}

}  // namespace
}  // namespace ql::install
