/*
 * Exercises the storage of a co-op session against real files below temporary folders: private
 * session folders, session logs, one-use secret files, their removal and redacted log lines. The
 * SessionStorage fixture holds the user folders, the log state and the randomness source, and
 * builds an env from them at each call, so a test changes the fixture first and calls the function
 * under test afterwards. Swapping in a counting source makes the random part of a name
 * predictable, which lets tests occupy that name beforehand. Failures are table-driven and
 * compared by their exact sentence. Write errors are provoked in a child process with a file size
 * limit, whose results are read back from disk.
 */
#include "coop/session/storage.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "logs/launcher_log.hpp"
#include "testing/fake_shell/file_text.hpp"
#include "testing/fake_shell/fixed_folders.hpp"
#include "testing/support/temp_dir.hpp"
#include "testing/support/temp_user_folders.hpp"

namespace ql::coop {
namespace {

namespace fs = std::filesystem;
using ql::testing::FixedFolders;
using ql::testing::read_file;
using ql::testing::TempDir;
using ql::testing::TempUserFolders;
using ql::testing::write_file;
using ::testing::HasSubstr;
using ::testing::Not;

// Random bytes counting up from `first`: the same names every time.
RandomFill counting_random(std::uint8_t first) {
  // The counter lives inside the call, not in the captured state, so a second call starts at
  // `first` again. Two folders made with the same id and generation therefore ask for the same
  // name, which the collision tests rely on.
  return [first](std::span<std::byte> out) -> std::expected<void, platform::OsError> {
    std::uint8_t next = first;
    // The counter is eight bits wide and wraps: starting at 0xFE, three bytes come out as FE, FF,
    // 00.
    for (std::byte& b : out) b = static_cast<std::byte>(next++);
    return {};
  };
}

// Fails with a real errno value, yet the callers are expected to answer their own fixed sentence
// and not the system's text.
RandomFill failing_random() {
  return [](std::span<std::byte>) -> std::expected<void, platform::OsError> {
    return std::unexpected(platform::os_error_from_code(EIO));
  };
}

// Uses lstat, so a symbolic link would show its own mode and not that of its target. The mask
// drops the file type but keeps setuid, setgid and sticky beside the permissions, so comparing
// with 0700 also proves those are off.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Sorted because directory_iterator promises no order. The iterator throws when the folder does
// not exist, so a caller checks for that first.
std::vector<std::string> entries_of(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A temporary user: roaming and local data folders below a temporary folder, no launch session
// current, real randomness unless a test chooses its own.
class SessionStorage : public ::testing::Test {
 public:
  // The members are public because the arrange functions of the failure tables are free functions
  // and lambdas that change them from outside the class.
  TempUserFolders user;
  logs::SessionLogState log_state;
  // Read again at each env() call: a test that wants predictable names or a failing source must
  // assign it before the call it is meant for.
  RandomFill random = platform::fill_random;

  SessionStorageEnv env() {
    return {.folders = user.folders, .log_state = log_state, .fill_random = random};
  }
  // Computes the expected path without creating anything, so a test can also use it to check that
  // nothing was made there.
  fs::path data() const { return user.local() / "games.velmora.launcher"; }
  fs::path sessions() const { return data() / "p2p-sessions"; }
};

// --- randomness ---

TEST(SessionRandomHex, EncodesTheBytesAsLowerCaseHex) {
  // Asking for no bytes is a valid request with an empty answer, not an error.
  EXPECT_EQ(session_random_hex(0, counting_random(0xFE)), "");
  // The wrapped third byte is zero and must come out as two digits: FE, FF, 00 become "feff00",
  // not "feff0".
  EXPECT_EQ(session_random_hex(3, counting_random(0xFE)), "feff00");
  EXPECT_EQ(session_random_hex(8, counting_random(0xA8)), "a8a9aaabacadaeaf");
}

TEST(SessionRandomHex, SystemRandomnessGivesTwoHexDigitsPerByte) {
  std::set<std::string> seen;
  // Six and eight bytes are the sizes that file names use below: twelve hex digits in a log's
  // name, sixteen in a folder's.
  for (std::size_t n : {6u, 8u, 16u}) {
    const auto hex = session_random_hex(n, platform::fill_random);
    ASSERT_TRUE(hex.has_value());
    // The pattern is built from the size, for example "[0-9a-f]{12}" for six bytes. regex_match
    // has to cover the whole string, so extra characters would fail as well.
    EXPECT_TRUE(std::regex_match(*hex, std::regex("[0-9a-f]{" + std::to_string(2 * n) + "}")))
        << *hex;
    seen.insert(*hex);
  }
  EXPECT_EQ(seen.size(), 3u);
}

TEST(SessionRandomHex, AFailingSourceIsAnError) {
  EXPECT_EQ(session_random_hex(8, failing_random()),
            std::unexpected(std::string(kSessionRandomnessFailed)));
  // A RandomFill that holds no function must end in the same error as one that fails, not in a
  // call of nothing.
  EXPECT_EQ(session_random_hex(8, RandomFill{}),
            std::unexpected(std::string(kSessionRandomnessFailed)));
}

// --- the session folder ---

TEST_F(SessionStorage, MakesAPrivateFolderPerSessionInP2pSessions) {
  // Real randomness is in use here, so two calls with equal arguments should both succeed with
  // different names.
  const auto first = player_host_storage_dir(env(), "3f0c-session", 7);
  const auto second = player_host_storage_dir(env(), "3f0c-session", 7);
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(second.has_value()) << second.error();
  for (const fs::path& folder : {*first, *second}) {
    EXPECT_EQ(folder.parent_path(), sessions());
    // The name is the id, the generation and eight random bytes in hex, joined by hyphens.
    EXPECT_TRUE(
        std::regex_match(folder.filename().string(), std::regex("3f0c-session-7-[0-9a-f]{16}")))
        << folder;
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(mode_of(folder), 0700u);
  }
  // Same session and generation, yet two folders.
  EXPECT_NE(*first, *second);
}

TEST_F(SessionStorage, AFolderOfTheSameNameIsNeverReused) {
  // Pins the random part to bytes 0x10 to 0x17, so both calls below ask for the very same folder
  // name.
  random = counting_random(0x10);
  const auto first = player_host_storage_dir(env(), "s", 1);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->filename(), "s-1-1011121314151617");
  // A witness: if the second call emptied or replaced the folder, this content would be gone.
  write_file(*first / "ticket.secret", "first session");

  // The collision is an error. Nothing is retried under another name, and the existing folder is
  // not handed out a second time.
  EXPECT_EQ(player_host_storage_dir(env(), "s", 1),
            std::unexpected(std::string(kPrivateSessionStorageNotCreated)));
  EXPECT_EQ(read_file(*first / "ticket.secret"), "first session");
}

TEST_F(SessionStorage, ALinkPlantedAtTheFolderNameIsNotFollowed) {
  random = counting_random(0x10);
  TempDir elsewhere;
  // The parent has to exist before the link can be planted in it. The expected sentence is the one
  // for the private folder, so an existing sessions folder is accepted and the refusal comes from
  // the name inside it.
  fs::create_directories(sessions());
  // The name is the one the call will derive from its id, its generation and the pinned bytes. The
  // link leads to a real folder, so code that merely asked whether a directory exists would take
  // it.
  fs::create_directory_symlink(elsewhere.path(), sessions() / "s-1-1011121314151617");

  EXPECT_EQ(player_host_storage_dir(env(), "s", 1),
            std::unexpected(std::string(kPrivateSessionStorageNotCreated)));
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

// A failure of making a session's folder or log: how the test arranges it, the session id and
// the sentence.
struct StorageFailure {
  // Becomes the last part of the test's name, so it has to be unique in its table and made of
  // letters and digits.
  const char* name;
  // Runs at the start of the test body, when the fixture is complete and no env has been built
  // yet.
  std::function<void(SessionStorage&)> arrange;
  // An owning string with its own length, so that an id can carry a NUL byte in the middle.
  std::string session_id;
  std::string_view sentence;
};

// GoogleTest finds this by argument-dependent lookup when it describes a parameter. Without it,
// the output would be a dump of the struct's bytes.
void PrintTo(const StorageFailure& c, std::ostream* os) {
  *os << c.name;
}

// Arrangements both tables use.
void no_local_data_folder(SessionStorage& t) {
  // Both folders become unknown, so nothing is left from which a storage path could be derived.
  t.user.folders = FixedFolders(std::nullopt, std::nullopt);
}
void no_randomness(SessionStorage& t) {
  t.random = failing_random();
}
// For cases where the session id alone causes the failure. The field still needs a callable,
// because calling an empty std::function throws.
void as_it_is(SessionStorage&) {}

// Adds WithParamInterface because SessionStorage already derives from Test. TestWithParam would
// bring in a second Test base.
class SessionFolderFailures : public SessionStorage,
                              public ::testing::WithParamInterface<StorageFailure> {};

TEST_P(SessionFolderFailures, AnswerTheirSentenceAndLeaveNoFolder) {
  // Must come before env(), which picks up the folders and the randomness as they stand at that
  // moment.
  GetParam().arrange(*this);
  EXPECT_EQ(player_host_storage_dir(env(), GetParam().session_id, 4),
            std::unexpected(std::string(GetParam().sentence)));
  // Some failures come before the sessions folder exists and others after it. Both are accepted,
  // as long as no session folder stays in it; is_empty on a path that does not exist would throw.
  if (fs::is_directory(sessions())) {
    EXPECT_TRUE(fs::is_empty(sessions()));
  }
  // Nothing was made beside the sessions folder either.
  if (fs::is_directory(data())) {
    for (const auto& name : entries_of(data())) EXPECT_EQ(name, "p2p-sessions");
  }
}

// The sentence tells the stage that failed: no local data folder, the common sessions folder, the
// random name, or the private folder itself. The NUL case passes its length of 3 explicitly, since
// a plain literal would end at "a".
INSTANTIATE_TEST_SUITE_P(
    Cases, SessionFolderFailures,
    ::testing::Values(
        StorageFailure{"NoLocalDataFolder", no_local_data_folder, "s", kSessionStorageUnresolved},
        StorageFailure{"SessionsFolderIsAFile",
                       [](SessionStorage& t) {
                         fs::create_directories(t.data());
                         // A regular file takes the name of the sessions folder, so creating that
                         // folder fails before a session's own name matters.
                         write_file(t.sessions(), "not a folder");
                       },
                       "s", kSessionStorageNotCreated},
        StorageFailure{"NoRandomness", no_randomness, "s", kSessionRandomnessFailed},
        StorageFailure{"IdWithSlashes", as_it_is, "../../escaped",
                       kPrivateSessionStorageNotCreated},
        StorageFailure{"IdWithBackslash", as_it_is, "a\\b", kPrivateSessionStorageNotCreated},
        StorageFailure{"IdWithNul", as_it_is, std::string("a\0b", 3),
                       kPrivateSessionStorageNotCreated}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the session log ---

TEST_F(SessionStorage, SessionLogGoesToTheLocalDataFolderWithoutALaunchSession) {
  const auto log = open_player_host_log(env(), "sess-9", 12, SessionSide::host);
  ASSERT_TRUE(log.has_value()) << log.error();
  // No path was set in log_state, so there is no launch session and the log falls back to the
  // local data folder.
  EXPECT_EQ(log->path.parent_path(), data() / "p2p-logs");
  // A log's random part is six bytes, twelve hex digits, and the role stands in front of it.
  EXPECT_TRUE(std::regex_match(log->path.filename().string(),
                               std::regex("sess-9-12-host-[0-9a-f]{12}\\.log")))
      << log->path;
  const std::string header = "Velmora P2P session=sess-9 generation=12 role=host\n";
  EXPECT_EQ(read_file(log->path), header);
  // The byte count starts with the header included. If it began at zero, it would lag behind the
  // file's real size from the first event line on.
  EXPECT_EQ(log->file->file().lock()->bytes_written, header.size());
}

TEST_F(SessionStorage, SessionLogGoesToTheCurrentLaunchSessionFolder) {
  TempDir launch_session;
  // Has to be set before the log is opened, because the folder is chosen at that point.
  logs::set_session_log_path(log_state, launch_session.path());
  random = counting_random(0xC0);
  const auto log = open_player_host_log(env(), "sess-9", 3, SessionSide::join);
  ASSERT_TRUE(log.has_value()) << log.error();
  // Six bytes counting up from 0xC0 give c0 to c5.
  EXPECT_EQ(log->path, launch_session / "p2p-logs" / "sess-9-3-join-c0c1c2c3c4c5.log");
  EXPECT_EQ(read_file(log->path), "Velmora P2P session=sess-9 generation=3 role=join\n");
  // The launch session replaces the fallback, it does not add to it: no second log folder appears
  // in the local data.
  EXPECT_FALSE(fs::exists(data() / "p2p-logs"));
}

TEST_F(SessionStorage, AnExistingLogFileIsNeverWrittenTo) {
  random = counting_random(0xC0);
  fs::create_directories(data() / "p2p-logs");
  // Exactly the name the call below will build from id "s", generation 1, the host role and the
  // pinned bytes.
  const fs::path taken = data() / "p2p-logs" / "s-1-host-c0c1c2c3c4c5.log";
  write_file(taken, "earlier log\n");
  // Opening must create a new file. Appending to the earlier log or truncating it would both show
  // in the comparison that follows.
  EXPECT_EQ(open_player_host_log(env(), "s", 1, SessionSide::host),
            std::unexpected(std::string(kSessionLogNotCreated)));
  EXPECT_EQ(read_file(taken), "earlier log\n");
}

class SessionLogFailures : public SessionStorage,
                           public ::testing::WithParamInterface<StorageFailure> {};

TEST_P(SessionLogFailures, AnswerTheirSentence) {
  GetParam().arrange(*this);
  EXPECT_EQ(open_player_host_log(env(), GetParam().session_id, 2, SessionSide::join),
            std::unexpected(std::string(GetParam().sentence)));
  // Whether the logs folder was already made depends on where the call failed. If it exists, no
  // half-made log may be left in it.
  if (fs::is_directory(data() / "p2p-logs")) {
    EXPECT_TRUE(fs::is_empty(data() / "p2p-logs"));
  }
}

// Unlike the folder table, the first case needs two things absent: the untouched log_state gives
// no launch session, and the arrangement takes the local data folder away.
INSTANTIATE_TEST_SUITE_P(
    Cases, SessionLogFailures,
    ::testing::Values(StorageFailure{"NoLaunchSessionAndNoLocalDataFolder", no_local_data_folder,
                                     "s", kLogStorageUnresolved},
                      StorageFailure{"LogsFolderIsAFile",
                                     [](SessionStorage& t) {
                                       fs::create_directories(t.data());
                                       // A file under the folder's name makes the creation of the
                                       // logs folder fail, which has a sentence of its own, apart
                                       // from that of a log file.
                                       write_file(t.data() / "p2p-logs", "not a folder");
                                     },
                                     "s", kLogStorageNotCreated},
                      StorageFailure{"NoRandomness", no_randomness, "s", kSessionRandomnessFailed},
                      StorageFailure{"IdWithSlashes", as_it_is, "../escaped",
                                     kSessionLogNotCreated}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs `body` in a child process whose files may not grow past `limit` bytes (a write beyond it
// fails with EFBIG instead of raising SIGXFSZ); the child's exit code is body's answer.
[[noreturn]] void run_with_file_size_limit(rlim_t limit, const std::function<bool()>& body) {
  ::signal(SIGXFSZ, SIG_IGN);
  const rlimit cap{limit, limit};
  // Exit code 2 tells a limit that could not be set from a body that answered false, which is 1.
  if (::setrlimit(RLIMIT_FSIZE, &cap) != 0) std::_Exit(2);
  // _Exit skips exit handlers and static destructors, so the child does not tear down what it
  // shares with the test process.
  std::_Exit(body() ? 0 : 1);
}

// The body runs in a child, so changes it makes in memory are lost. The parent sees the exit code
// and what is on disk. The empty pattern accepts any error output.
void expect_with_file_size_limit(rlim_t limit, const std::function<bool()>& body) {
  EXPECT_EXIT(run_with_file_size_limit(limit, body), ::testing::ExitedWithCode(0), "");
}

TEST_F(SessionStorage, AHeaderThatCannotBeWrittenLeavesTheFileOnDisk) {
  // The log object exists in the child only. A pinned name lets the parent find the file
  // afterwards.
  random = counting_random(0x01);
  const fs::path path = data() / "p2p-logs" / "s-5-host-010203040506.log";
  // A limit of zero still allows an empty file to be created, but the header's first byte fails.
  // That separates "not initialized" from "not created".
  expect_with_file_size_limit(0, [&] {
    return open_player_host_log(env(), "s", 5, SessionSide::host) ==
           std::unexpected(std::string(kSessionLogNotInitialized));
  });
  EXPECT_TRUE(fs::is_regular_file(path));
}

// --- one-use files ---

TEST_F(SessionStorage, OneUseFileHoldsExactlyItsBytesAndOnlyTheUserMayReadIt) {
  const auto folder = player_host_storage_dir(env(), "s", 1);
  ASSERT_TRUE(folder.has_value());
  // The length 13 counts the NUL and the CR LF, which must arrive untranslated. With 70000 more
  // bytes the total is 70013, above 64 KiB, so a cut at such a buffer size would show.
  const std::string bytes = std::string("cap\0ability\r\n", 13) + std::string(70000, 'x');
  ASSERT_TRUE(write_one_use_file(*folder / kCapabilityFile, bytes).has_value());
  EXPECT_EQ(read_file(*folder / kCapabilityFile), bytes);
  EXPECT_EQ(mode_of(*folder / kCapabilityFile), 0600u);
}

struct AlreadyThere {
  const char* name;
  // Puts an entry at `path`; `outside` is a file beyond the session folder it may point at.
  std::function<void(const fs::path& path, const fs::path& outside)> plant;
};

void PrintTo(const AlreadyThere& c, std::ostream* os) {
  *os << c.name;
}

// The plant functions get paths as arguments and do not touch the fixture, which here supplies the
// temporary root.
class OneUseFileRefusal : public SessionStorage,
                          public ::testing::WithParamInterface<AlreadyThere> {};

TEST_P(OneUseFileRefusal, LeavesWhatIsThereUnchanged) {
  const fs::path path = user.root / kTicketFile;
  const fs::path outside = user.root / "outside.txt";
  write_file(outside, "outside contents");
  GetParam().plant(path, outside);
  // symlink_status looks at the entry itself, so a link counts as a link even when its target is
  // gone.
  const auto before = fs::symlink_status(path).type();

  EXPECT_EQ(write_one_use_file(path, "new ticket"),
            std::unexpected(std::string(kOneUseFileNotCreated)));
  EXPECT_EQ(fs::symlink_status(path).type(), before);
  EXPECT_EQ(read_file(outside), "outside contents");
  // True for the earlier file only: the two links and the folder have other types, and reading
  // through a link would show the outside file instead.
  if (fs::is_regular_file(fs::symlink_status(path))) {
    EXPECT_EQ(read_file(path), "first ticket");
  }
  // Creating the file through the dangling link would have made its target appear here.
  EXPECT_FALSE(fs::exists(user.root / "dangling-target"));
}

INSTANTIATE_TEST_SUITE_P(
    Entries, OneUseFileRefusal,
    ::testing::Values(AlreadyThere{"EarlierFile",
                                   [](const fs::path& path, const fs::path&) {
                                     // The first file comes from the function under test, so this
                                     // case proves that one path can be written once. An ASSERT in
                                     // a lambda leaves just the lambda, and the test goes on.
                                     ASSERT_TRUE(
                                         write_one_use_file(path, "first ticket").has_value());
                                   }},
                      AlreadyThere{"LinkToAFile",
                                   [](const fs::path& path, const fs::path& outside) {
                                     fs::create_symlink(outside, path);
                                   }},
                      AlreadyThere{"DanglingLink",
                                   [](const fs::path& path, const fs::path& outside) {
                                     // The target's name stands beside `outside` but is never
                                     // created, so following the link would mean making a new file
                                     // there.
                                     fs::create_symlink(outside.parent_path() / "dangling-target",
                                                        path);
                                   }},
                      AlreadyThere{"Folder", [](const fs::path& path,
                                                const fs::path&) { fs::create_directory(path); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionStorage, AOneUseFileThatCannotBeWrittenInFullIsReportedAndLeftForRemoval) {
  const fs::path path = user.root / kTransportSecretFile;
  // Four bytes fit, so the write begins well and stops midway. The answer must be an error
  // although the file exists and holds data.
  expect_with_file_size_limit(4, [&] {
    return write_one_use_file(path, "turn_credential=abcdef\n") ==
           std::unexpected(std::string(kOneUseFileNotPersisted));
  });
  // The first four bytes of "turn_credential=abcdef" remain. The writer does not delete the
  // partial file, so its caller has to.
  EXPECT_EQ(read_file(path), "turn");
}

TEST_F(SessionStorage, OneUseFileInAMissingFolderIsNotCreated) {
  // The folder above the file must exist already; it is not created on the way.
  EXPECT_EQ(write_one_use_file(user.root / "gone" / kBridgeConfigFile, "x"),
            std::unexpected(std::string(kOneUseFileNotCreated)));
}

// --- removal ---

class SessionMaterialRemoval : public SessionStorage {
 protected:
  fs::path folder;
  // Done in SetUp and not in a constructor, because ASSERT returns from the function and a
  // constructor cannot use it.
  void SetUp() override {
    auto made = player_host_storage_dir(env(), "s", 1);
    ASSERT_TRUE(made.has_value());
    folder = *made;
  }
  void write_all_four() {
    // These are the names that removal knows. A file under another name stays and keeps the folder
    // alive.
    for (std::string_view name :
         {kCapabilityFile, kTicketFile, kTransportSecretFile, kBridgeConfigFile}) {
      ASSERT_TRUE(write_one_use_file(folder / name, "secret material").has_value());
    }
  }
};

TEST_F(SessionMaterialRemoval, RemovesTheFourFilesAndTheFolder) {
  write_all_four();
  EXPECT_TRUE(remove_session_material(folder).has_value());
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(SessionMaterialRemoval, FilesAlreadyGoneDoNotStopTheRest) {
  write_all_four();
  // A file that is already gone counts as removed, so cleaning up again after a partial removal
  // still succeeds.
  fs::remove(folder / kTicketFile);
  fs::remove(folder / kCapabilityFile);
  EXPECT_TRUE(remove_session_material(folder).has_value());
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(SessionMaterialRemoval, AFolderWithOtherEntriesKeepsThemAndReportsIt) {
  write_all_four();
  write_file(folder / "notes.txt", "not ours");
  const auto removed = remove_session_material(folder);
  ASSERT_FALSE(removed.has_value());
  // The code comes from removing a folder that still has an entry. The folder is thus not deleted
  // recursively, and the secrets go first: the listing below shows just the foreign file.
  EXPECT_EQ(removed.error().code, ENOTEMPTY);
  EXPECT_EQ(entries_of(folder), std::vector<std::string>{"notes.txt"});
}

TEST_F(SessionMaterialRemoval, ALinkInPlaceOfASecretIsRemovedNotFollowed) {
  const fs::path outside = user.root / "outside.txt";
  write_file(outside, "keep me");
  // The other secret files do not exist here, so the link is the folder's one entry. Unlinking it
  // empties the folder and leaves its target alone.
  fs::create_symlink(outside, folder / kTicketFile);
  EXPECT_TRUE(remove_session_material(folder).has_value());
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(read_file(outside), "keep me");
}

TEST_F(SessionMaterialRemoval, GuardRemovesTheFolderUnlessHandedOn) {
  write_all_four();
  { SessionFolderGuard guard(folder); }
  EXPECT_FALSE(fs::exists(folder));

  auto kept = player_host_storage_dir(env(), "s", 2);
  ASSERT_TRUE(kept.has_value());
  {
    SessionFolderGuard guard(*kept);
    // release() hands the path back and disarms the guard, so the end of the scope leaves the
    // folder to whoever took the path.
    EXPECT_EQ(guard.release(), *kept);
    EXPECT_FALSE(guard.armed());
  }
  EXPECT_TRUE(fs::is_directory(*kept));
}

TEST_F(SessionMaterialRemoval, AMovedGuardRemovesOnlyOnceItsNewOwnerEnds) {
  std::optional<SessionFolderGuard> outer;
  {
    SessionFolderGuard inner(folder);
    // Moving passes the duty on. If `inner` stayed armed, its destructor would delete the folder
    // at the end of this scope while `outer` still counts on it.
    outer.emplace(std::move(inner));
    EXPECT_FALSE(inner.armed());
  }
  EXPECT_TRUE(fs::is_directory(folder));
  outer.reset();
  EXPECT_FALSE(fs::exists(folder));
}

// --- redacted event lines ---

struct SecretLine {
  const char* name;
  std::string message;
  std::string secret;  // must never reach a log
  std::string kept;    // what stays readable in the line
};

void PrintTo(const SecretLine& c, std::ostream* os) {
  *os << c.name;
}

class RedactedSessionLog : public SessionStorage,
                           public ::testing::WithParamInterface<SecretLine> {};

TEST_P(RedactedSessionLog, NeitherTheSessionLogNorLauncherLogHoldsTheSecret) {
  TempDir launch_session;
  // Set before the log is opened, so the session log and launcher.log both land in this temporary
  // folder.
  logs::set_session_log_path(log_state, launch_session.path());
  const auto log = open_player_host_log(env(), "s", 1, SessionSide::host);
  ASSERT_TRUE(log.has_value());
  // One call writes the line to both logs, which is why the same checks run over both texts below.
  write_redacted_log_line(log_state, *log, kLauncherSource, GetParam().message);

  const std::string session_text = read_file(log->path);
  const std::string launcher_text = read_file(launch_session / "launcher.log");
  for (const std::string& text : {session_text, launcher_text}) {
    EXPECT_THAT(text, Not(HasSubstr(GetParam().secret)));
    EXPECT_THAT(text, HasSubstr("[launcher] " + GetParam().kept));
  }
  EXPECT_TRUE(session_text.starts_with("Velmora P2P session=s generation=1 role=host\n"));
  // The count covers the header and the redacted line as written, not the longer or shorter
  // original message.
  EXPECT_EQ(log->file->file().lock()->bytes_written, session_text.size());
}

// Key names match in any letter case and also as part of a longer name, as PASSWORD and
// auth_password show, and the key stays readable. Where a telling word stands in the value or in a
// bare word, that whole word goes: "/p/ticket.secret" loses its path too. After "Authorization:"
// both following words are replaced, but "done" stays.
INSTANTIATE_TEST_SUITE_P(
    Secrets, RedactedSessionLog,
    ::testing::Values(
        SecretLine{"Capability", "HOST_FILES capability=Cap-9f8e7d", "Cap-9f8e7d",
                   "HOST_FILES capability=[redacted]"},
        SecretLine{"HostTicket", "bootstrap hostTicket=Tk-41aa end", "Tk-41aa",
                   "bootstrap hostTicket=[redacted] end"},
        SecretLine{"JoinTicket", "JOIN ticket=Jt-77 lobby=5", "Jt-77",
                   "JOIN ticket=[redacted] lobby=5"},
        SecretLine{"TransportSecret", "ICE transportSecret=Ts-123", "Ts-123",
                   "ICE transportSecret=[redacted]"},
        SecretLine{"AccessToken", "retry accessToken=eyJhbGci.x.y", "eyJhbGci",
                   "retry accessToken=[redacted]"},
        SecretLine{"Challenge", "admit Challenge=Ch-5 peer=2", "Ch-5",
                   "admit Challenge=[redacted] peer=2"},
        SecretLine{"Signature", "envelope signature=Sig-0b", "Sig-0b",
                   "envelope signature=[redacted]"},
        SecretLine{"Password", "turn PASSWORD=Pw-3", "Pw-3", "turn PASSWORD=[redacted]"},
        SecretLine{"AuthPassword", "relay auth_password=Ap-8", "Ap-8",
                   "relay auth_password=[redacted]"},
        SecretLine{"SecretInTheValue", "key=TokenValue-66", "TokenValue-66", "key=[redacted]"},
        SecretLine{"BareWord", "saw CapabilityCap-22 here", "CapabilityCap-22",
                   "saw [redacted] here"},
        SecretLine{"FileNameOfASecret", "wrote /p/ticket.secret", "/p/ticket.secret",
                   "wrote [redacted]"},
        SecretLine{"BearerHeader", "sent Authorization: Bearer Zq81 done", "Zq81",
                   "sent Authorization: [redacted] [redacted] done"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionStorage, EventLinesFollowTheHeaderOneLineEach) {
  const auto log = open_player_host_log(env(), "s", 1, SessionSide::join);
  ASSERT_TRUE(log.has_value());
  write_redacted_log_line(log_state, *log, kLauncherSource,
                          "p2p host bootstrap failed stage=host_config reason=a_b");
  // The line feed inside the message must not split the entry. It and the space after it come out
  // as a single space, so one call stays one line.
  write_redacted_log_line(log_state, *log, kTransportSource, "HOST_READY\n port=7");
  EXPECT_EQ(read_file(log->path),
            "Velmora P2P session=s generation=1 role=join\n"
            "[launcher] p2p host bootstrap failed stage=host_config reason=a_b\n"
            "[transport] HOST_READY port=7\n");
}

}  // namespace
}  // namespace ql::coop
