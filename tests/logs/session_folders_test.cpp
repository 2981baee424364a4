/*
 * Real folders, links and pipes are built in temporary directories to check the life of a session
 * log folder: its id, its creation, its metadata file, the choice of the newest, pruning and the
 * collection of runtime logs. FixedFolders supplies the local data path, and the session root is
 * derived from it. Age decides most results, so the tests stamp modification times themselves,
 * counted from one shared base. A stamp has to come after the last write into a file or folder,
 * because writing moves the time to now.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "logs/session_folders.hpp"
#include "testing/fake_shell/file_text.hpp"
#include "testing/fake_shell/fixed_folders.hpp"
#include "testing/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ql::logs;
using ql::testing::FixedFolders;
using ql::testing::read_file;
using ql::testing::TempDir;
using ql::testing::write_file;

// This is taken once, so ages in different calls can be compared. Lying 100 hours back, it also
// makes anything left unstamped newer than every stamped entry.
const fs::file_time_type kBase = fs::file_time_type::clock::now() - std::chrono::hours(100);

// Creating a folder that already exists does nothing, so this can also be called again just to
// restore the age after the contents have changed.
void make_folder(const fs::path& path, int age_minutes) {
  fs::create_directories(path);
  fs::last_write_time(path, kBase - std::chrono::minutes(age_minutes));
}

// Directory order is unspecified, and the set takes it out of the comparison. Files and links are
// listed as well as folders.
std::set<std::string> names_in(const fs::path& root) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(root)) names.insert(e.path().filename().string());
  return names;
}

// ---- ids ------------------------------------------------------------------------------------

TEST(LaunchSessionId, IsTheGroupedSha256PrefixOfClockPidAndCounter) {
  // Exact ids pin the hash input and the grouping together. These are not RFC 4122 UUIDs: the
  // fourth group of the second id starts with 4, where such a UUID has 8, 9, a or b.
  EXPECT_EQ(launch_session_id_from(1'765'700'000'123'456'700, 4242, 0),
            "3338d5da-4106-31fc-87b7-c124d1f87b0d");
  // A clock before 1970 reads as 0.
  EXPECT_EQ(launch_session_id_from(0, 1, 0), "72a63c82-99ed-4cc0-41f6-2de522aee4c7");
}

// Calls in a tight loop may read the same clock value in the same process, so the counter is what
// keeps the ids apart.
TEST(LaunchSessionId, FreshIdsAreShapedAndDifferByTheCounter) {
  ql::logs::SessionLogState state;
  const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string id = new_launch_session_id(state);
    EXPECT_TRUE(std::regex_match(id, shape)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 50u);
  // The counter starts at 0 and moves once per id, so 50 ids leave it at 50.
  EXPECT_EQ(state.launch_session_counter.load(), 50u);
}

// ---- folders --------------------------------------------------------------------------------

TEST(SessionFolders, RootAndNewFolderLiveUnderLocalData) {
  TempDir local;
  FixedFolders folders(std::nullopt, local.path());
  const fs::path root = local / "Velmora/Logs/Sessions";
  EXPECT_EQ(session_log_root(folders), root);
  EXPECT_FALSE(fs::exists(root));  // only the path
  auto created = create_session_log_folder(folders, "abc");
  ASSERT_TRUE(created.has_value()) << created.error();
  EXPECT_EQ(*created, root / "abc");
  EXPECT_TRUE(fs::is_directory(root / "abc"));
}

TEST(SessionFolders, FailuresAnswerTheirSentences) {
  // With no local data path, all three functions must pass on the same sentence instead of wording
  // their own.
  FixedFolders unknown(std::nullopt, std::nullopt);
  const std::string unknown_text = "Couldn't locate the log directory: unknown path";
  EXPECT_EQ(session_log_root(unknown).error(), unknown_text);
  EXPECT_EQ(create_session_log_folder(unknown, "x").error(), unknown_text);
  EXPECT_EQ(latest_session_folder(unknown).error(), unknown_text);

  TempDir local;
  // A plain file stands where a parent folder is needed, so creation fails with ENOTDIR, which is
  // 20 on Linux.
  write_file(local / "Velmora", "a file where the folder should be");
  FixedFolders blocked(std::nullopt, local.path());
  EXPECT_EQ(create_session_log_folder(blocked, "x").error(),
            "Couldn't create the session log folder: Not a directory (os error 20)");
}

// ---- metadata -------------------------------------------------------------------------------

SessionMetadata sample_metadata() {
  // The exit code and exit time stay unset, which is the state of a session whose game has not
  // ended yet.
  SessionMetadata m;
  m.launch_session_id = "3338d5da-4106-31fc-87b7-c124d1f87b0d";
  m.started_at = "2025-12-14T08:13:20.123Z";
  m.account_id = "acc_01";
  // One name exercises the JSON escaping: a two-byte UTF-8 letter, quotes, a backslash, a tab and
  // a control byte without a short escape.
  m.display_name = "Zo\xC3\xAB \"Quill\" \\ tab\there\x01";
  m.game_exe_path = "C:\\Games\\Quellmark/Binaries/Quellmark.exe";
  m.channel = "live";
  m.auth_scope = "launcher";
  return m;
}

// The comparison is byte for byte, so key order, spacing and line ends count as well as values.
// The exit code 3,221,225,477 is above the largest signed 32-bit number, 2,147,483,647, and would
// turn negative if it were stored as one.
TEST(SessionMetadataFile, IsByteEqualToTheGoldenFiles) {
  TempDir session;
  SessionMetadata m = sample_metadata();
  write_session_metadata(session.path(), m);
  EXPECT_EQ(read_file(session / "metadata.json"),
            read_file(fs::path(QL_GOLDEN_DIR) / "metadata_started.json"));
  // The end of the game rewrites the whole file.
  m.exit_code = 3'221'225'477u;
  m.exited_at = "2025-12-14T09:00:01.000Z";
  write_session_metadata(session.path(), m);
  EXPECT_EQ(read_file(session / "metadata.json"),
            read_file(fs::path(QL_GOLDEN_DIR) / "metadata_exited.json"));
}

TEST(SessionMetadataFile, IsNotWrittenIntoAMissingFolder) {
  TempDir root;
  write_session_metadata(root / "gone", sample_metadata());
  EXPECT_FALSE(fs::exists(root / "gone"));
}

// ---- newest folder and pruning --------------------------------------------------------------

class SessionRoot : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, and both members below use this path,
  // so it must stay first.
  TempDir local;
  FixedFolders folders{std::nullopt, local.path()};
  fs::path root = local / "Velmora/Logs/Sessions";
  void SetUp() override { fs::create_directories(root); }
};

TEST_F(SessionRoot, NewestFolderIgnoresFilesAndLinks) {
  // There are two layers here: value() takes the success, and the optional inside says that no
  // folder exists. An empty root is thus not an error.
  EXPECT_EQ(latest_session_folder(folders).value(), std::nullopt);
  make_folder(root / "old", 30);
  make_folder(root / "new", 10);
  make_folder(local / "outside", 0);  // newer, but only reachable through a link
  fs::create_directory_symlink(local / "outside", root / "link");
  write_file(root / "file", "x");
  // This file is ten minutes newer than the folder "new", so it would win if only times were
  // compared.
  fs::last_write_time(root / "file", kBase);
  EXPECT_EQ(latest_session_folder(folders).value(), root / "new");
}

// A missing root answers none, like an empty one; only an unknown local data path is an error.
TEST_F(SessionRoot, NewestFolderIsNoneWhenTheRootIsMissing) {
  fs::remove_all(root);
  EXPECT_EQ(latest_session_folder(folders).value(), std::nullopt);
}

struct PruneCase {
  int folders;
  std::uint32_t keep;
  std::uint32_t removed;
};
void PrintTo(const PruneCase& c, std::ostream* os) {
  *os << c.folders << "/" << c.keep;
}

// The fixture already derives from Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class Prune : public SessionRoot, public ::testing::WithParamInterface<PruneCase> {};

TEST_P(Prune, KeepsTheNewestAndRemovesTheOldest) {
  const auto [count, keep, removed] = GetParam();
  for (int i = 0; i < count; ++i) {
    const fs::path folder = root / ("s" + std::to_string(i));
    fs::create_directories(folder);
    // Writing the log updates the folder's modification time, so the age is set on the next line,
    // after it.
    write_file(folder / "launcher.log", "line\n");
    make_folder(folder, i);  // s0 is the newest
  }
  EXPECT_EQ(prune_session_folders(root, keep), removed);
  std::set<std::string> expected;
  // Ages grow with the index, so the survivors are s0 to s(keep-1): with 21 folders and 20 kept,
  // only s20 goes. With keep at 0 the loop adds nothing and the root must end up empty.
  for (int i = 0; i < count && i < static_cast<int>(keep); ++i) {
    expected.insert("s" + std::to_string(i));
  }
  EXPECT_EQ(names_in(root), expected);
}

INSTANTIATE_TEST_SUITE_P(Counts, Prune,
                         ::testing::Values(PruneCase{0, 20, 0}, PruneCase{20, 20, 0},
                                           PruneCase{21, 20, 1}, PruneCase{25, 20, 5},
                                           PruneCase{3, 0, 3}),
                         [](const auto& info) {
                           // Names are built from both numbers, so each pair in the table must be
                           // different.
                           return "Folders" + std::to_string(info.param.folders) + "Keep" +
                                  std::to_string(info.param.keep);
                         });

// Two places are left for three folders, so one of the tied pair must go. The listing order is the
// file system's choice, so the test records it before pruning and expects the first listed to
// stay.
TEST_F(SessionRoot, PruneKeepsTheFirstListedOfEqualTimesAtTheBoundary) {
  make_folder(root / "newest", 0);
  make_folder(root / "tie-a", 5);
  make_folder(root / "tie-b", 5);
  std::vector<std::string> listed;
  for (const auto& e : fs::directory_iterator(root)) {
    if (e.path().filename().string().starts_with("tie")) {
      listed.push_back(e.path().filename().string());
    }
  }
  EXPECT_EQ(prune_session_folders(root, 2), 1u);
  EXPECT_EQ(names_in(root), (std::set<std::string>{"newest", listed.front()}));
}

TEST_F(SessionRoot, PruneNeverFollowsLinks) {
  // Outside the root: a folder whose contents must survive.
  make_folder(local / "precious", 0);
  write_file(local / "precious" / "keep.txt", "mine");
  // A link in the root is neither counted nor removed, even when old.
  fs::create_directory_symlink(local / "precious", root / "link-to-precious");
  write_file(root / "notes.txt", "not a folder");
  // An old session folder holding a link to the outside folder is removed as a link.
  make_folder(root / "new", 0);
  make_folder(root / "old", 60);
  fs::create_directory_symlink(local / "precious", root / "old" / "inner-link");
  // Adding the inner link made "old" the most recently changed folder; without this second stamp,
  // pruning would keep it and remove "new".
  fs::last_write_time(root / "old", kBase - std::chrono::minutes(60));

  // Only real folders count towards the limit: "new" fills the single place and "old" is the one
  // removal, although four entries stood in the root.
  EXPECT_EQ(prune_session_folders(root, 1), 1u);
  EXPECT_EQ(names_in(root), (std::set<std::string>{"new", "link-to-precious", "notes.txt"}));
  EXPECT_EQ(read_file(local / "precious" / "keep.txt"), "mine");
}

// ---- runtime logs ---------------------------------------------------------------------------

struct RuntimeLogCase {
  // File names hold dots and some repeat, so the test names below use the index instead.
  const char* name;
  int age_minutes;  // relative to `since`; negative is older
  bool copied;
};
void PrintTo(const RuntimeLogCase& c, std::ostream* os) {
  *os << c.name << " " << c.age_minutes;
}

class CollectRuntimeLogs : public ::testing::TestWithParam<RuntimeLogCase> {};

TEST_P(CollectRuntimeLogs, CopiesPortLogsWrittenSinceTheLaunch) {
  TempDir source, session;
  const auto since = kBase;
  const auto& c = GetParam();
  write_file(source / c.name, "runtime output");
  // The write above set the time to now, which would make every case look recent.
  fs::last_write_time(source / c.name, since + std::chrono::minutes(c.age_minutes));
  collect_runtime_logs(source.path(), session.path(), since);
  const fs::path copy = session / (std::string("runtime-") + c.name);
  EXPECT_EQ(fs::exists(copy), c.copied);
  if (c.copied) {
    EXPECT_EQ(read_file(copy), "runtime output");
  }
}

// The name must start with velmora_dll_port in lower case and end in .log; the last three cases
// are recent enough and fail on the name alone. The time limit is inclusive: 0 minutes is copied,
// -1 is not.
INSTANTIATE_TEST_SUITE_P(
    Names, CollectRuntimeLogs,
    ::testing::Values(RuntimeLogCase{"velmora_dll_port.log", 1, true},
                      RuntimeLogCase{"velmora_dll_port_2025-12-14.log", 1, true},
                      RuntimeLogCase{"velmora_dll_port.log", 0, true},  // equal time counts
                      RuntimeLogCase{"velmora_dll_port.log", -1, false},
                      RuntimeLogCase{"VELMORA_DLL_PORT.log", 1, false},
                      RuntimeLogCase{"velmora_dll_port.txt", 1, false},
                      RuntimeLogCase{"xvelmora_dll_port.log", 1, false}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(CollectRuntimeLogsSafety, CopiesOnlyRegularFilesAndReplacesLinksAtTheTarget) {
  TempDir source, session, outside;
  const auto since = kBase;
  write_file(outside / "secret.txt", "not a log");
  write_file(outside / "victim.txt", "untouched");
  // A link with a log's name is not copied through.
  fs::create_symlink(outside / "secret.txt", source / "velmora_dll_port_link.log");
  // A pipe with a log's name is neither copied nor waited on.
  ASSERT_EQ(::mkfifo((source / "velmora_dll_port_pipe.log").c_str(), 0600), 0);
  fs::create_directory(source / "velmora_dll_port_dir.log");
  // A regular log whose target name is already a link: the link is replaced, not written through.
  write_file(source / "velmora_dll_port.log", "fresh");
  fs::create_symlink(outside / "victim.txt", session / "runtime-velmora_dll_port.log");
  write_file(session / "runtime-velmora_dll_port_old.log", "stale");
  write_file(source / "velmora_dll_port_old.log", "replaced");
  // Only the two regular logs are stamped. The link, the pipe and the folder keep their creation
  // time, which is later than the limit, so they must be turned away for their type and not for
  // their age.
  for (const char* name : {"velmora_dll_port.log", "velmora_dll_port_old.log"}) {
    fs::last_write_time(source / name, since);
  }

  collect_runtime_logs(source.path(), session.path(), since);

  EXPECT_FALSE(fs::exists(session / "runtime-velmora_dll_port_link.log"));
  EXPECT_FALSE(fs::exists(session / "runtime-velmora_dll_port_pipe.log"));
  EXPECT_FALSE(fs::exists(session / "runtime-velmora_dll_port_dir.log"));
  // This looks at the link itself, whereas exists() follows it and would be true either way.
  EXPECT_FALSE(fs::is_symlink(session / "runtime-velmora_dll_port.log"));
  EXPECT_EQ(read_file(session / "runtime-velmora_dll_port.log"), "fresh");
  EXPECT_EQ(read_file(session / "runtime-velmora_dll_port_old.log"), "replaced");
  EXPECT_EQ(read_file(outside / "victim.txt"), "untouched");
}

}  // namespace
