/*
 * Runs the one-time legacy cleanup against temporary folders, a recording registry and a recording
 * vault, and checks what disappears, what is reported and what has to survive. The fixture points
 * the environment variables and the roaming folder at fresh directories, so a test arranges legacy
 * folders, calls run() and then inspects the disk, the two fakes and the progress text. The marker
 * under the roaming folder is the state that carries over from one run to the next: once something
 * exists at that path, a later run does nothing.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "auth/legacy_cleanup.hpp"
#include "testing/fake_shell/file_text.hpp"
#include "testing/fake_shell/fixed_folders.hpp"
#include "testing/fake_shell/scoped_env.hpp"
#include "testing/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using ql::auth::run_legacy_cleanup;
using ql::testing::FixedFolders;
using ql::testing::read_file;
using ql::testing::ScopedEnv;
using ql::testing::TempDir;
using ql::testing::write_file;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// getline drops the line end, so text ending in a newline gives no empty last entry, and an empty
// stream gives an empty vector.
std::vector<std::string> lines_of(const std::ostringstream& out) {
  std::vector<std::string> lines;
  std::istringstream in(out.str());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A registry holding the given subkeys; removals are recorded.
class FakeRegistry final : public ql::platform::UserRegistry {
 public:
  explicit FakeRegistry(std::vector<std::wstring> present) : present_(std::move(present)) {}
  std::expected<ql::platform::RemoveOutcome, ql::platform::OsError> remove_tree(
      std::wstring_view subkey) override {
    // Recorded before the lookup, so a key that is absent still shows up in `asked`.
    asked.emplace_back(subkey);
    // std::erase returns how many entries it took out. The fixture's one present key gives 1 and
    // `removed`; asking for it again, or for the Classes key, gives 0 and `not_found`.
    if (std::erase(present_, std::wstring(subkey)) > 0) return ql::platform::RemoveOutcome::removed;
    return ql::platform::RemoveOutcome::not_found;
  }
  std::vector<std::wstring> asked;

 private:
  std::vector<std::wstring> present_;
};

class FakeVault final : public ql::platform::CredentialVault {
 public:
  std::expected<std::optional<std::string>, ql::platform::OsError> read(std::string_view,
                                                                        std::string_view) override {
    return std::nullopt;
  }
  std::expected<void, ql::platform::OsError> write(std::string_view, std::string_view,
                                                   std::string_view) override {
    return {};
  }
  std::expected<void, ql::platform::OsError> remove(std::string_view service,
                                                    std::string_view user) override {
    removed.emplace_back(std::string(service) + "/" + std::string(user));
    // The removal is recorded and then fails. The tests still expect the marker and no progress
    // line for it, so a failing store must neither stop the cleanup nor be reported.
    return std::unexpected(ql::platform::OsError{1, "unreachable store"});  // not looked at
  }
  std::vector<std::string> removed;
};

class LegacyCleanup : public ::testing::Test {
 protected:
  // Members are built in this order: the directories have to exist before the environment
  // overrides and `folders` take their paths.
  TempDir roaming, appdata, local;
  ScopedEnv appdata_env{"APPDATA", appdata.path()};
  ScopedEnv local_env{"LOCALAPPDATA", local.path()};
  FixedFolders folders{roaming.path(), std::nullopt};
  FakeRegistry registry{{L"Software\\corvelark"}};
  FakeVault vault;
  std::ostringstream progress;
  // Only the path is computed here. Nothing in the fixture creates the parent folder, so the
  // cleanup has to create it before it can write the marker.
  fs::path marker = roaming / "games.velmora.launcher" / "legacy-cleanup-v1.done";

  void run() { run_legacy_cleanup(folders, &registry, &vault, progress); }
};

TEST_F(LegacyCleanup, RemovesTheFoldersKeysAndCredentialThenWritesTheMarker) {
  for (const fs::path& folder : {appdata / "dev.corvelark.launcher",
                                 local / "dev.corvelark.launcher", local / "CorvelHalvor"}) {
    // A nested file makes each folder non-empty, so a plain non-recursive removal would fail.
    fs::create_directories(folder / "sub");
    write_file(folder / "sub" / "state.json");
  }
  run();
  // ElementsAre also fixes the order: the APPDATA folder, the two LOCALAPPDATA folders, then the
  // registry. The absent Classes key and the credential get no line.
  EXPECT_THAT(
      lines_of(progress),
      ElementsAre("[legacy cleanup] removed " + (appdata / "dev.corvelark.launcher").string(),
                  "[legacy cleanup] removed " + (local / "dev.corvelark.launcher").string(),
                  "[legacy cleanup] removed " + (local / "CorvelHalvor").string(),
                  "[legacy cleanup] removed HKCU\\Software\\corvelark"));
  EXPECT_FALSE(fs::exists(appdata / "dev.corvelark.launcher"));
  EXPECT_FALSE(fs::exists(local / "CorvelHalvor"));
  EXPECT_THAT(registry.asked,
              ElementsAre(L"Software\\corvelark", L"Software\\Classes\\corvelhalvor"));
  EXPECT_THAT(vault.removed, ElementsAre("dev.corvelark.launcher/refresh-token"));
  std::ifstream in(marker, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "done\n");
}

TEST_F(LegacyCleanup, RunsOncePerUserEvenWhenTheMarkerIsAFolder) {
  for (const bool marker_is_folder : {false, true}) {
    // Drops the marker left by the previous pass, so each pass starts unmarked.
    fs::remove_all(roaming / "games.velmora.launcher");
    if (marker_is_folder) {
      fs::create_directories(marker);
    } else {
      // This run writes the marker but also fills the fakes and the stream; they are emptied so
      // that the checks below see the second run alone.
      run();  // first start
      registry.asked.clear();
      vault.removed.clear();
      progress.str("");
    }
    // Created once the marker is in place, so its survival shows that the run stopped at the
    // marker.
    fs::create_directories(local / "CorvelHalvor");
    run();
    EXPECT_TRUE(fs::exists(local / "CorvelHalvor"));
    EXPECT_THAT(registry.asked, IsEmpty());
    EXPECT_THAT(vault.removed, IsEmpty());
    EXPECT_EQ(progress.str(), "");
  }
}

TEST_F(LegacyCleanup, SkipsFilesMissingVariablesAndNeverFollowsLinks) {
  ScopedEnv no_appdata("APPDATA", std::nullopt);
  // A regular file under the name of a legacy folder is left alone and gets no progress line.
  write_file(local / "CorvelHalvor", "a file, not a folder");
  TempDir outside;
  fs::create_directories(outside / "mine");
  write_file(outside / "mine" / "keep.txt");
  // The legacy folder holds a link to someone else's folder; the legacy id itself is a link.
  fs::create_directories(appdata / "dev.corvelark.launcher");  // not looked at: APPDATA unset
  // Here the link stands where a legacy folder is expected: the link is removed and reported,
  // while the contents of its target stay.
  fs::create_directory_symlink(outside / "mine", local / "dev.corvelark.launcher");
  run();
  EXPECT_THAT(lines_of(progress),
              ElementsAre("[legacy cleanup] removed " + (local / "dev.corvelark.launcher").string(),
                          "[legacy cleanup] removed HKCU\\Software\\corvelark"));
  EXPECT_TRUE(fs::exists(outside / "mine" / "keep.txt"));
  EXPECT_TRUE(fs::exists(appdata / "dev.corvelark.launcher"));
  EXPECT_TRUE(fs::is_regular_file(local / "CorvelHalvor"));
  EXPECT_TRUE(fs::exists(marker));
}

TEST_F(LegacyCleanup, LinksInsideALegacyFolderAreRemovedAsLinks) {
  TempDir outside;
  write_file(outside / "keep.txt");
  fs::create_directories(local / "CorvelHalvor" / "logs");
  fs::create_directory_symlink(outside.path(), local / "CorvelHalvor" / "logs" / "escape");
  fs::create_symlink(outside / "keep.txt", local / "CorvelHalvor" / "file-link");
  run();
  // symlink_status does not follow links, so even a dangling link left at this path would count as
  // present.
  EXPECT_FALSE(fs::exists(fs::symlink_status(local / "CorvelHalvor")));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}

// Makes a file undeletable, even for root, while it lives; false where the file system or the
// process's rights do not allow it.
class ImmutableFile {
 public:
  explicit ImmutableFile(const fs::path& file) : file_(file) { ok_ = set(true); }
  // Clears the flag only if it was set. A local object dies before the fixture's directories,
  // which could not be deleted while the flag is on.
  ~ImmutableFile() {
    if (ok_) set(false);
  }
  bool ok() const { return ok_; }

 private:
  bool set(bool on) {
    // Read-only is enough for the flag calls, and it is needed for clearing: an immutable file
    // cannot be opened for writing.
    const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    // The current flags are read first so that the change touches one bit and keeps the others; if
    // the read fails, nothing is written back.
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
  }
  fs::path file_;
  bool ok_ = false;
};

TEST_F(LegacyCleanup, AFolderThatCannotBeRemovedIsReportedAndTheRestStillRuns) {
  fs::create_directories(local / "CorvelHalvor");
  write_file(local / "CorvelHalvor" / "locked.dat");
  // Must come after write_file, since the file takes no more writes from here on.
  ImmutableFile locked(local / "CorvelHalvor" / "locked.dat");
  if (!locked.ok()) GTEST_SKIP() << "cannot make a file undeletable here";
  run();
  EXPECT_THAT(lines_of(progress),
              ElementsAre("[legacy cleanup] could not remove " + (local / "CorvelHalvor").string() +
                              ": Operation not permitted (os error 1)",
                          "[legacy cleanup] removed HKCU\\Software\\corvelark"));
  EXPECT_THAT(vault.removed, ElementsAre("dev.corvelark.launcher/refresh-token"));
  // The marker is written in spite of the failure, so the locked folder is not tried again at the
  // next start.
  EXPECT_TRUE(fs::exists(marker));
}

TEST_F(LegacyCleanup, WithoutARoamingFolderNothingIsRemovedOrMarked) {
  // Without a roaming folder there is no place for the marker, and the cleanup then leaves
  // everything untouched instead of running unrecorded.
  FixedFolders none(std::nullopt, std::nullopt);
  fs::create_directories(local / "CorvelHalvor");
  run_legacy_cleanup(none, &registry, &vault, progress);
  EXPECT_TRUE(fs::exists(local / "CorvelHalvor"));
  EXPECT_THAT(registry.asked, IsEmpty());
}

}  // namespace
