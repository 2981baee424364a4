/*
 * Tests the game-folder check on a small install in a temporary folder, with the caches sent to a
 * second one. The fixture writes the install and sets up the built-in list and settings; tests
 * then spoil files, run a quick or full check and compare the findings and the number of files
 * hashed. Others drive the background warm-up and the lock between checks, using a callback of the
 * check to hold it at a known point. A replacement for readdir lets one test break a folder
 * listing half-way.
 */
#include "install/game_files.hpp"

#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "install/install_state.hpp"
#include "install/verified_cache.hpp"
#include "install/verify.hpp"
#include "testing/manifest_writer/manifest_writer.hpp"
#include "testing/support/temp_dir.hpp"

// A folder listing that fails part-way: while `failing_folder` is set, reading the listing of
// that folder answers one entry and then fails with EIO. This test program's readdir stands in
// front of the C library's (the standard library's directory iterator calls it).
namespace {
// Guards the two variables below, since checks in other threads list folders through the same
// readdir.
std::mutex listing_lock;
std::string failing_folder;
std::map<DIR*, int> entries_given;
}  // namespace

// C linkage lets this take the place of the C library's symbol in the whole program. The real
// function is looked up with RTLD_NEXT, since calling readdir by name from here would come back to
// this one.
extern "C" struct dirent* readdir(DIR* dir) {
  using Readdir = struct dirent* (*)(DIR*);
  static const auto next = reinterpret_cast<Readdir>(::dlsym(RTLD_NEXT, "readdir"));
  {
    std::lock_guard guard(listing_lock);
    if (!failing_folder.empty()) {
      char link[64];
      char target[4096];
      std::snprintf(link, sizeof link, "/proc/self/fd/%d", ::dirfd(dir));
      // The link of the open descriptor gives the folder's path, as only the handle is passed in.
      // readlink adds no closing zero, so the length it returns is used.
      const auto n = ::readlink(link, target, sizeof target - 1);
      if (n > 0 && std::string_view(target, static_cast<std::size_t>(n)) == failing_folder) {
        // The first real entry raises the count to 1, and the next call fails. The count is
        // dropped then because a later opendir may return the same address. errno has to be set,
        // as a null result without it means the end of the folder.
        if (entries_given[dir] >= 1) {
          entries_given.erase(dir);
          errno = EIO;
          return nullptr;
        }
        struct dirent* entry = next(dir);
        // The entries . and .. are passed on uncounted; otherwise the failure could come before a
        // real name was seen.
        if (entry != nullptr && std::strcmp(entry->d_name, ".") != 0 &&
            std::strcmp(entry->d_name, "..") != 0) {
          ++entries_given[dir];
        }
        return entry;
      }
    }
  }
  return next(dir);
}

namespace ql::install {
namespace {
namespace fs = std::filesystem;
namespace t = ql::testing;

// Of the seven files, the six under Tessel or Engine are counted by the checks, and
// Other/readme.txt is not. a.pak needs at least five windows, as 300,000 / 65,536 is about 4.6.
// The seed is fixed so that the manifest and the files on disk agree.
t::BuildSpec game_spec() {
  t::BuildSpec spec;
  spec.window_size = 64 * 1024;
  spec.seed = 11;
  auto add = [&](const char* name, std::uint64_t size, t::Content c) {
    t::BuildFileSpec f;
    f.name = name;
    f.size = size;
    f.content = c;
    spec.files.push_back(f);
  };
  add("Tessel/Binaries/Win64/Quellmark-Win64-Shipping.exe", 100'000, t::Content::incompressible);
  add("Tessel/Binaries/Win64/Tessel.dll", 30'000, t::Content::incompressible);
  add("Tessel\\Content\\Paks\\a.pak", 300'000, t::Content::compressible);
  add("Tessel/Content/b.txt", 5'000, t::Content::compressible);
  add("Engine/Binaries/ThirdParty/x.dll", 20'000, t::Content::incompressible);
  add("Engine/Content/c.dat", 7'000, t::Content::compressible);
  add("Other/readme.txt", 100, t::Content::compressible);
  return spec;
}

void write_text(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

class GameFilesCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    // The verified-files cache lives under this folder, so a fresh one gives each test a cold
    // start and leaves the user's own alone.
    setenv("LOCALAPPDATA", local_.path().c_str(), 1);
    build_ = t::write_game_build(game_spec(), {});
    settings_.expected_manifest_sha1 = build_.manifest_sha1;
    settings_.builtin_manifest = build_.manifest;
    // env_ points at the fixture's own members, so a test that edits settings_ later changes what
    // the next check sees.
    env_.install = &settings_;
    env_.state = &state_;
    t::write_game_files(game_spec(), root());
  }
  void TearDown() override { unsetenv("LOCALAPPDATA"); }
  fs::path root() const { return games_ / "Quellmark"; }
  fs::path bin() const { return root() / "Tessel" / "Binaries" / "Win64"; }
  GameFilesReport check(bool quick = false, const std::vector<ManagedGameFile>& managed = {}) {
    auto r = verify_game_files(env_, bin(), managed, quick);
    EXPECT_TRUE(r) << r.error();
    return r.value_or(GameFilesReport{});
  }

  ql::testing::TempDir games_{"ql-games"};
  ql::testing::TempDir local_{"ql-local"};
  t::BuildOutput build_;
  config::InstallSettings settings_;
  InstallState state_;
  GameFilesCheckEnv env_;
};

TEST_F(GameFilesCheck, CleanFolderAndWarmChecksReadNothing) {
  auto first = check(true);
  EXPECT_TRUE(first.problems.empty()) << ::testing::PrintToString(first.problems);
  EXPECT_EQ(first.files, 6u);
  EXPECT_EQ(first.hashed, 6u);
  EXPECT_EQ(first.hashed_bytes, 100'000u + 30'000 + 300'000 + 5'000 + 20'000 + 7'000);
  // The files outside the binaries folder are remembered on disk.
  EXPECT_TRUE(fs::exists(local_ / "Velmora" / "verified-game-files.json"));
  auto warm = check(true);
  EXPECT_TRUE(warm.problems.empty());
  EXPECT_EQ(warm.hashed, 0u);
  EXPECT_EQ(warm.files, 6u);
  // Without quick the binaries folder is hashed again, the rest is still vouched for.
  auto full = check(false);
  // The executable of 100,000 bytes and the dll of 30,000 are all that the binaries folder holds.
  EXPECT_EQ(full.hashed, 2u);
  EXPECT_EQ(full.hashed_bytes, 130'000u);
}

TEST_F(GameFilesCheck, FindingsAreReportedSortedAndOnce) {
  std::string wrong_size(5'001, 'x');
  write_text(root() / "Tessel/Content/b.txt", wrong_size);
  {
    // Same size, one byte changed.
    std::fstream f(root() / "Tessel/Content/Paks/a.pak",
                   std::ios::binary | std::ios::in | std::ios::out);
    // Overwriting in place keeps the size at 300,000, so only the hash can tell.
    f.seekp(1000);
    f.put('\x01');
  }
  // A folder the list does not know is reported once, with a closing separator, however many files
  // it holds: these thousand give one line.
  for (int i = 0; i < 1000; ++i) write_text(root() / "Tessel/Mods" / std::to_string(i), "m");
  write_text(root() / "Tessel/Content/extra.bin", "e");
  fs::remove(bin() / "Tessel.dll");
  fs::create_symlink(root() / "Other/readme.txt", bin() / "Tessel.dll");
  fs::remove_all(root() / "Engine");
  write_text(bin() / "VERBOSE_DIAG.flag", "");
  write_text(bin() / "velmora_dll_port12.log", "");
  write_text(bin() / "velmora_dll_port.log", "");
  write_text(bin() / "velmora_dll_port123456.log", "");
  write_text(root() / "Tessel/Binaries/VERBOSE_DIAG.flag", "");
  write_text(local_ / "Tessel/Saved/Paks/mod.pak", "p");
  auto report = check();
  // Sorting ignores case: extra.bin comes before Paks, where byte order would put the capital
  // first. A log name needs one to five digits, so the one with port12 is absent here, and the
  // flag file is tolerated in Win64 but not one folder up.
  const std::vector<std::string> expected = {
      "%LOCALAPPDATA%\\Tessel\\Saved\\Paks\\mod.pak",
      "Engine\\Binaries\\ThirdParty\\x.dll",
      "Engine\\Content\\c.dat",
      "Tessel\\Binaries\\VERBOSE_DIAG.flag",
      "Tessel\\Binaries\\Win64\\Tessel.dll",
      "Tessel\\Binaries\\Win64\\velmora_dll_port.log",
      "Tessel\\Binaries\\Win64\\velmora_dll_port123456.log",
      "Tessel\\Content\\b.txt",
      "Tessel\\Content\\extra.bin",
      "Tessel\\Content\\Paks\\a.pak",
      "Tessel\\Mods\\",
  };
  EXPECT_EQ(report.problems, expected);
  // The wrong-size file was not hashed: only a.pak (changed byte) and the executable were.
  EXPECT_EQ(report.hashed, 2u);
}

TEST_F(GameFilesCheck, ManagedFilesAndLeftovers) {
  write_text(bin() / "Velmora.dll", "abc");
  write_text(bin() / "Velmora.dll.bak", "old");
  write_text(bin() / "winmm.dll.new", "new");
  write_text(bin() / "Velmora.dll.new", "new");
  const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(11);
  fs::last_write_time(bin() / "winmm.dll.new", old);
  fs::last_write_time(bin() / "Velmora.dll.new",
                      fs::file_time_type::clock::now() - std::chrono::minutes(5));
  // The first digest is the SHA-256 of "abc" in capitals, under a name in another case, so both
  // comparisons must ignore case. winmm.dll does not exist and is reported for that.
  const std::vector<ManagedGameFile> managed = {
      {"velmora.DLL", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", 3},
      {"winmm.dll", "00", 1},
  };
  auto report = check(false, managed);
  EXPECT_FALSE(fs::exists(bin() / "Velmora.dll.bak"));
  EXPECT_FALSE(fs::exists(bin() / "winmm.dll.new"));
  EXPECT_TRUE(fs::exists(bin() / "Velmora.dll.new"));
  EXPECT_EQ(report.problems, (std::vector<std::string>{"Tessel\\Binaries\\Win64\\Velmora.dll.new",
                                                       "Tessel\\Binaries\\Win64\\winmm.dll"}));
  EXPECT_EQ(report.files, 7u);
  // Wrong content of a managed file is reported under its path as found.
  write_text(bin() / "Velmora.dll", "abd");
  fs::remove(bin() / "Velmora.dll.new");
  report = check(false, managed);
  EXPECT_EQ(report.problems, (std::vector<std::string>{"Tessel\\Binaries\\Win64\\Velmora.dll",
                                                       "Tessel\\Binaries\\Win64\\winmm.dll"}));
}

TEST_F(GameFilesCheck, CoopRefusalNamesTheFirstEight) {
  for (int i = 0; i < 8; ++i) write_text(root() / "Tessel/Content" / ("x" + std::to_string(i)), "");
  auto eight = check_coop_game_files(env_, bin(), {}, false);
  ASSERT_FALSE(eight);
  EXPECT_EQ(eight.error(),
            "Co-op is blocked because these game files are not the official ones: "
            "Tessel\\Content\\x0, Tessel\\Content\\x1, Tessel\\Content\\x2, Tessel\\Content\\x3, "
            "Tessel\\Content\\x4, Tessel\\Content\\x5, Tessel\\Content\\x6, Tessel\\Content\\x7. "
            "Delete the files that are not part of the game and use Verify and repair for changed "
            "game files, then press Play again.");
  // The message names eight files at most; the ninth is only counted, as (+1).
  write_text(root() / "Tessel/Content/x8", "");
  auto nine = check_coop_game_files(env_, bin(), {}, false);
  ASSERT_FALSE(nine);
  EXPECT_NE(nine.error().find("Tessel\\Content\\x7 (+1). Delete"), std::string::npos)
      << nine.error();
  for (int i = 0; i < 9; ++i) fs::remove(root() / "Tessel/Content" / ("x" + std::to_string(i)));
  EXPECT_TRUE(check_coop_game_files(env_, bin(), {}, false));
}

TEST_F(GameFilesCheck, QuickCheckDoesNotWaitButAFullOneDoes) {
  // Has to outlive the callback: the destructor of a future from std::async waits for its task,
  // and that task needs the lock that is held while the callback runs.
  std::future<std::expected<GameFilesReport, std::string>> waiting;
  env_.remove_legacy_game_files = [&](const fs::path&) {
    // Runs while this check holds the lock.
    GameFilesCheckEnv inner = env_;
    // Cleared in the copy, or the waiting full check would run this callback again once it got the
    // lock.
    inner.remove_legacy_game_files = nullptr;
    EXPECT_EQ(verify_game_files(inner, bin(), {}, true).error(), kChecksRunning);
    waiting = std::async(std::launch::async,
                         [inner, this] { return verify_game_files(inner, bin(), {}, false); });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  };
  EXPECT_TRUE(verify_game_files(env_, bin(), {}, false));
  ASSERT_TRUE(waiting.valid());
  EXPECT_TRUE(waiting.get());
}

TEST_F(GameFilesCheck, BrokenBuiltinListGivesItsSentence) {
  settings_.expected_manifest_sha1 = std::string(40, 'a');
  EXPECT_EQ(verify_game_files(env_, bin(), {}, false).error(), kFileListIntegrity);
}

TEST_F(GameFilesCheck, WarmUpPrintsOneLine) {
  ::testing::internal::CaptureStdout();
  game_files_warm_up(env_, bin());
  const auto out = ::testing::internal::GetCapturedStdout();
  // The six files come to 462,000 bytes, less than half a megabyte, hence 0 MB.
  EXPECT_TRUE(out.starts_with("[game files] warm-up: 6 files, 6 hashed (0 MB) in ")) << out;
  EXPECT_TRUE(out.ends_with(" ms\n")) << out;
  ::testing::internal::CaptureStdout();
  game_files_warm_up(env_, root());  // not a binaries folder: ends without output
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(GameFilesCheck, WarmUpThreadFillsTheCachesInTheBackground) {
  const auto saved = local_ / "Velmora" / "verified-game-files.json";
  {
    GameFilesWarmUpThreads warm_up(env_);
    warm_up.spawn_game_files_warm_up(bin());
    // The thread's one observable result is the saved verified-files cache.
    for (int i = 0; i < 600 && !fs::exists(saved); ++i) {
      // At most 600 rounds of 50 ms, so the wait gives up after 30 seconds and the assertion below
      // fails.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }  // stopped and joined
  ASSERT_TRUE(fs::exists(saved));
  // The binaries were remembered before the cache was saved: a warm check reads nothing.
  const auto warm = verify_game_files(env_, bin(), {}, true);
  ASSERT_TRUE(warm) << warm.error();
  EXPECT_EQ(warm->hashed, 0u);
}

TEST_F(GameFilesCheck, AStopEndsTheWarmUpBeforeItReadsAFileAndJoinsIt) {
  std::promise<void> entered;
  std::promise<void> release;
  // A shared future can be copied, which keeps the lambda below copyable; a plain one would make
  // it move-only.
  std::shared_future<void> released = release.get_future().share();
  // Runs inside the warm-up's check, before any file is read.
  env_.remove_legacy_game_files = [&entered, released](const fs::path&) {
    entered.set_value();
    released.wait();
  };
  ::testing::internal::CaptureStdout();
  {
    GameFilesWarmUpThreads warm_up(env_);
    warm_up.spawn_game_files_warm_up(bin());
    entered.get_future().wait();
    // The stop is requested while the check is still held in the callback. Released first, the
    // check might read files before it noticed.
    warm_up.request_stop();
    release.set_value();
    warm_up.stop();
  }
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            std::string("[game files] warm-up skipped: ") + kCheckStopped + "\n");
  EXPECT_FALSE(fs::exists(local_ / "Velmora" / "verified-game-files.json"));
  // Run again, the callback would set the same promise a second time, which throws.
  env_.remove_legacy_game_files = nullptr;
  EXPECT_EQ(check(true).hashed, 6u);  // nothing was remembered
}

TEST_F(GameFilesCheck, TeardownStopsAWarmUpThatIsStillChecking) {
  std::promise<void> entered;
  env_.remove_legacy_game_files = [&entered](const fs::path&) { entered.set_value(); };
  ::testing::internal::CaptureStdout();
  {
    GameFilesWarmUpThreads warm_up(env_);
    warm_up.spawn_game_files_warm_up(bin());
    entered.get_future().wait();
  }  // the destructor stops and joins; the check ends with a report or stopped, never later
  const auto out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(out.starts_with("[game files] warm-up")) << out;
}

// A listing that breaks off part-way leaves the rest of the folder unknown: the check stops with
// the unreadable-folder sentence instead of reporting the unlisted files as missing.
TEST_F(GameFilesCheck, ListingThatFailsPartWayStopsTheCheck) {
  // Must be canonical, because it is compared with a link target in /proc, where symbolic links
  // are already resolved.
  const auto folder = fs::canonical(root() / "Tessel/Content");
  {
    std::lock_guard guard(listing_lock);
    failing_folder = folder.string();
  }
  auto r = verify_game_files(env_, bin(), {}, false);
  {
    std::lock_guard guard(listing_lock);
    // Cleared before the assertions, since a failed ASSERT returns at once and would leave the
    // variable set for later tests.
    failing_folder.clear();
  }
  ASSERT_FALSE(r) << ::testing::PrintToString(r->problems);
  EXPECT_EQ(r.error(), kFolderUnreadable);
  // Read whole, the same folder is in order.
  EXPECT_TRUE(check().problems.empty());
}

TEST(GameLayout, RecognisesTheBinariesFolderInAnyCase) {
  struct Case {
    const char* folder;
    const char* install;  // nullptr: refused
  };
  // The last three folders must be Tessel, Binaries and Win64 in any case, and what stands above
  // them is the install, down to / itself. A closing slash is ignored and a relative path refused.
  const Case cases[] = {
      {"/games/Q/Tessel/Binaries/Win64", "/games/Q"},
      {"/games/Q/TESSEL/binaries/WIN64", "/games/Q"},
      {"/games/Q/Tessel/Binaries/Win64/", "/games/Q"},
      {"/Tessel/Binaries/Win64", "/"},
      {"Tessel/Binaries/Win64", nullptr},
      {"/games/Q/Tessel/Binaries/Win32", nullptr},
      {"/games/Q/Game/Binaries/Win64", nullptr},
      {"/games/Q/Tessel/Binaries", nullptr},
  };
  for (const auto& c : cases) {
    auto r = check_game_layout(c.folder);
    if (c.install) {
      EXPECT_EQ(r.value_or("?"), fs::path(c.install)) << c.folder;
    } else {
      EXPECT_EQ(r.error(), kLayoutNotRecognised) << c.folder;
    }
  }
}

TEST(GameLayout, ToleratedNamesInTheBinariesFolder) {
  for (const char* n : {"VERBOSE_DIAG.flag", "auto_press_start.FLAG", ".velmora-managed-flags.json",
                        "velmora_dll_port1.log", "VELMORA_DLL_PORT12345.LOG"}) {
    EXPECT_TRUE(tolerated_binaries_name(n)) << n;
  }
  // The whole name has to match: a letter after the digits, a further extension or a different one
  // is enough to refuse it.
  for (const char* n :
       {"velmora_dll_port.log", "velmora_dll_port123456.log", "velmora_dll_port1a.log",
        "VERBOSE_DIAG.flag.txt", "velmora_dll_port1.txt"}) {
    EXPECT_FALSE(tolerated_binaries_name(n)) << n;
  }
}

}  // namespace
}  // namespace ql::install
