// The runtime install: current files are recognised without a download, nothing is replaced
// while the game runs, bad downloads are refused, and a failure or a SIGKILL at any file
// operation of the staged swap leaves each file holding its old or its new content.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "runtime/file_verification.hpp"
#include "runtime/runtime_install.hpp"
#include "testing/support/temp_dir.hpp"
#include "tests/runtime/install_support.hpp"
#include "tests/runtime/test_signer.hpp"

// POSIX leaves this declaration to the program. run_helper_killed_at copies the list so that the
// child keeps the parent's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace ql::runtime;
using ql::testing::read_text;
using ql::testing::StoppingFileOps;
using ql::testing::SwapOp;
using ql::testing::TempDir;
using ql::testing::TestSigner;
using ql::testing::write_text;

// No server is contacted under this address, because downloads come from a local folder. It still
// matters: manifest URLs are checked against it, so valid ones must begin with it.
constexpr char kOfficial[] = "https://launcher.example";
// Extras first, then the main file: the order the install swaps them in.
const std::array<std::string, 3> kFiles = {"winmm.dll", "VelmoraTransport.dll", "Velmora.dll"};

// The text includes the file name, and old and new differ in length and wording. A truncated file,
// or one file's bytes under another's name, therefore matches neither expected content.
std::string old_content(const std::string& name) {
  return "old " + name + " content";
}
std::string new_content(const std::string& name) {
  return "new " + name + " content, a little longer than before";
}

// game_ is the folder being installed into and served_ plays the download server. temp_ must stay
// declared before both, since their initialisers use it, and signer_ must exist before the
// constructor body calls release().
class RuntimeInstall : public ::testing::Test {
 protected:
  RuntimeInstall() : game_(temp_ / "game"), served_(temp_ / "served") {
    fs::create_directories(game_);
    fs::create_directories(served_);
    // The "-2" suffix matches the last part of the URLs in release(), e.g. "winmm.dll-2" for
    // winmm.dll. Changing one without the other breaks the downloads.
    for (const auto& name : kFiles) write_text(served_ / (name + "-2"), new_content(name));
    manifest_ = release();
    // Only the helper process reads this copy; installs inside the test use manifest_ directly.
    write_text(temp_ / "manifest.json", manifest_json(manifest_));
  }

  std::vector<std::uint8_t> bytes(const std::string& text) const {
    return {text.begin(), text.end()};
  }

  // Builds a fully valid release: sizes, digests and signatures are computed from the same text
  // that the constructor serves. The main file sits in the manifest's own fields and the two
  // others in extra_files, in swap order.
  RuntimeManifest release() const {
    RuntimeManifest m;
    const auto main = bytes(new_content("Velmora.dll"));
    m.version = "2.0.0";
    m.target_changelist = 647472;
    m.size = main.size();
    m.sha256 = sha256_hex(main);
    // The signature covers the file's bytes alone, not its version or name. That is why later
    // tests can offer correctly signed bytes under an older version or another name and expect
    // other checks to refuse them.
    m.signature = ql::core::encode_base64(signer_.sign(main));
    m.url = std::string(kOfficial) + "/files/Velmora.dll-2";
    for (const auto& name : {kFiles[0], kFiles[1]}) {
      const auto b = bytes(new_content(name));
      m.extra_files.push_back(ExtraFile{name, b.size(), sha256_hex(b),
                                        ql::core::encode_base64(signer_.sign(b)),
                                        std::string(kOfficial) + "/files/" + name + "-2"});
    }
    return m;
  }

  // Writes the manifest in the feed's JSON form for the helper to parse, so the keys follow the
  // feed's spelling, such as targetChangelist and extraFiles, not the C++ member names.
  static std::string manifest_json(const RuntimeManifest& m) {
    nlohmann::json extras = nlohmann::json::array();
    for (const auto& e : m.extra_files) {
      extras.push_back({{"name", e.name},
                        {"size", e.size},
                        {"sha256", e.sha256},
                        {"signature", e.signature},
                        {"url", e.url}});
    }
    return nlohmann::json{{"version", m.version},     {"targetChangelist", m.target_changelist},
                          {"size", m.size},           {"sha256", m.sha256},
                          {"signature", m.signature}, {"url", m.url},
                          {"extraFiles", extras}}
        .dump();
  }

  // Overwrites the three files only. Backups, staged files and the kept release version stay, so
  // tests that need a clean start recreate the folder first.
  void put_old_files() {
    for (const auto& name : kFiles) write_text(game_ / name, old_content(name));
  }

  // Runs the real install with its surroundings replaced: chosen file operations, a fixed answer
  // to whether the game runs, and downloads from served_. A null manifest means manifest_.
  // downloads_ keeps growing across calls, so tests set it to zero before they count.
  std::expected<RuntimeUpdateStatus, std::string> install(
      RuntimeFileOps& ops, bool running = false, const RuntimeManifest* manifest = nullptr) {
    RuntimeInstallEnv env;
    env.official_url = kOfficial;
    env.public_key = signer_.public_key_base64();
    env.ops = &ops;
    env.hash = ql::testing::fresh_file_hasher();
    env.game_or_server_running = [running](const fs::path&) {
      return std::expected<bool, std::string>(running);
    };
    env.download = ql::testing::folder_downloads(served_, &downloads_);
    return install_runtime_release(game_, manifest ? *manifest : manifest_, env);
  }
  std::expected<RuntimeUpdateStatus, std::string> install() {
    return install(system_runtime_file_ops());
  }

  // Every file holds its complete old or complete new content (or is absent where it was).
  void expect_each_file_old_or_new(const std::string& context) const {
    for (const auto& name : kFiles) {
      const std::string text = read_text(game_ / name);
      EXPECT_TRUE(text == old_content(name) || text == new_content(name))
          << context << ": " << name << " holds \"" << text << "\"";
    }
  }
  void expect_all_new(const std::string& context) const {
    for (const auto& name : kFiles) {
      EXPECT_EQ(read_text(game_ / name), new_content(name)) << context << ": " << name;
      // The ".new" file is the staged copy that is renamed over the real one, so a finished
      // install must leave none behind.
      EXPECT_FALSE(fs::exists(game_ / (name + ".new"))) << context << ": " << name;
    }
  }

  TestSigner signer_;
  TempDir temp_;
  fs::path game_;
  fs::path served_;
  RuntimeManifest manifest_;
  int downloads_ = 0;
};

TEST_F(RuntimeInstall, FirstInstallAndUpdate) {
  auto status = install();
  ASSERT_TRUE(status) << status.error();
  expect_all_new("first install");
  // Nothing existed before the first install, so there was nothing to back up.
  for (const auto& name : kFiles) EXPECT_FALSE(fs::exists(game_ / (name + ".bak"))) << name;
  // Both digests are the main file's and are equal because the offered file is now the installed
  // one. The size is likewise that of the main file, without the extras.
  EXPECT_EQ(*status, (RuntimeUpdateStatus{false, "2.0.0", manifest_.sha256, manifest_.sha256,
                                          manifest_.size, true}));

  // Release 2.0.0 is already installed at this point. Offering the same version again must repair
  // the files, since only an older version is refused.
  put_old_files();
  ASSERT_TRUE(install());
  expect_all_new("update");
  for (const auto& name : kFiles) EXPECT_EQ(read_text(game_ / (name + ".bak")), old_content(name));
}

TEST_F(RuntimeInstall, CurrentFilesNeedNoDownloadEvenWhileTheGameRuns) {
  ASSERT_TRUE(install());
  downloads_ = 0;
  RuntimeManifest upper = manifest_;
  // An upper-case digest must still match the installed file, so the comparison ignores case. The
  // cast to unsigned char is needed because toupper is undefined for negative char values.
  for (char& c : upper.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The game is reported as running, which would stop any replacement. Success therefore shows
  // that files already current are accepted without needing the game closed.
  const auto status = install(system_runtime_file_ops(), true, &upper);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(downloads_, 0);
  EXPECT_EQ(status->current_sha256, manifest_.sha256) << "the installed file's lower-case digest";
}

TEST_F(RuntimeInstall, NothingIsReplacedWhileTheGameRuns) {
  ASSERT_TRUE(install());
  // One stale file is enough to need a replacement. The zero download count below shows that the
  // refusal comes before fetching.
  write_text(game_ / "Velmora.dll", old_content("Velmora.dll"));
  downloads_ = 0;
  EXPECT_EQ(install(system_runtime_file_ops(), true).error(),
            "Close Quellmark and its dedicated server before updating the runtime.");
  EXPECT_EQ(read_text(game_ / "Velmora.dll"), old_content("Velmora.dll"));
  EXPECT_EQ(downloads_, 0);
}

TEST_F(RuntimeInstall, AFailureAtEachFileOperationLeavesEachFileOldOrNew) {
  const std::array<const char*, 9> sentences = {
      "Couldn't stage winmm.dll: injected failure",
      "Couldn't back up winmm.dll: injected failure",
      "Couldn't install winmm.dll: injected failure",
      "Couldn't stage VelmoraTransport.dll: injected failure",
      "Couldn't back up VelmoraTransport.dll: injected failure",
      "Couldn't install VelmoraTransport.dll: injected failure",
      "Couldn't stage runtime update: injected failure",
      "Couldn't prepare runtime replacement: injected failure",
      "Couldn't install runtime update: injected failure"};
  // Each file takes three operations: stage, back up, rename. Operation `at` thus belongs to file
  // at / 3 and step at % 3; 4 is the backup of VelmoraTransport.dll. The numbering holds only
  // while all three files are old, because current files are skipped.
  for (int at = 0; at < static_cast<int>(sentences.size()); ++at) {
    // A fresh folder per round keeps files already swapped, and backups from the previous round,
    // from shifting the operation numbers.
    fs::remove_all(game_);
    fs::create_directories(game_);
    put_old_files();
    StoppingFileOps ops({.at = at, .kill = false, .half_write = false});
    const auto status = install(ops);
    ASSERT_FALSE(status) << at;
    EXPECT_EQ(status.error(), sentences[at]);
    expect_each_file_old_or_new("failure at operation " + std::to_string(at));
    // Files before the failing one are new, the failing one and those after it old.
    for (std::size_t f = 0; f < kFiles.size(); ++f) {
      // With at = 4, at / 3 is 1: only file 0, winmm.dll, has been swapped, and files 1 and 2 must
      // still be old. A failure does not roll back files that were already finished.
      const bool swapped = static_cast<int>(f) < at / 3;
      EXPECT_EQ(read_text(game_ / kFiles[f]),
                swapped ? new_content(kFiles[f]) : old_content(kFiles[f]))
          << "failure at " << at << ", " << kFiles[f];
    }
    // This run uses the real file operations on whatever the failed one left, so leftovers must
    // not block a retry.
    ASSERT_TRUE(install()) << "the next run after a failure at " << at;
    expect_all_new("next run after a failure at " + std::to_string(at));
  }
}

TEST_F(RuntimeInstall, AFailedRenameWhereNoFileWasPutsTheOlderBackupBack) {
  // This install makes the extras current, so the failing run below has only the main file to
  // handle.
  ASSERT_TRUE(install());
  write_text(game_ / "Velmora.dll.bak", "older main");
  fs::remove(game_ / "Velmora.dll");
  // With no main file present there is nothing to back up, so the rename is operation 1 instead of
  // 2.
  StoppingFileOps ops({.at = 1, .kill = false, .half_write = false});  // write, then rename
  EXPECT_EQ(install(ops).error(), "Couldn't install runtime update: injected failure");
  // The older backup is moved back, not copied, so the main file holds its text and the ".bak"
  // name is gone. The staged file is removed too.
  EXPECT_EQ(read_text(game_ / "Velmora.dll"), "older main");
  EXPECT_FALSE(fs::exists(game_ / "Velmora.dll.new"));
  EXPECT_FALSE(fs::exists(game_ / "Velmora.dll.bak"));
}

// Runs the install in a child that kills itself at operation `at`; answers the wait status.
int run_helper_killed_at(const fs::path& game, const fs::path& temp, const fs::path& served,
                         const std::string& key, const std::string& stop) {
  // The value is an operation number, such as "3", or "3:half" to stop in the middle of that
  // write.
  const std::string env_stop = "QL_RUNTIME_KILL_AT=" + stop;
  std::vector<std::string> args = {
      QL_INSTALL_HELPER, game.string(), (temp / "manifest.json").string(),
      served.string(),   key,           kOfficial};
  std::vector<char*> argv;
  // These pointers lead into the strings of args, so args must not be changed or destroyed before
  // the spawn. posix_spawn does not search PATH, so the first entry has to be the helper's path.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  // envp needs writable char pointers, hence a non-const copy, which must live until posix_spawn
  // returns.
  std::string env_copy = env_stop;
  envp.push_back(env_copy.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns an error number instead of setting errno. The -1 answered here does not
  // pass the caller's SIGKILL check, so a helper that fails to start fails the test.
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  // Waiting ensures that the child is dead before the caller looks at the files, and leaves no
  // zombie process.
  waitpid(pid, &status, 0);
  return status;
}

TEST_F(RuntimeInstall, AKillAtEachFileOperationLeavesEachFileOldOrNewAndTheNextRunFinishes) {
  std::vector<std::string> stops;
  for (int at = 0; at < 9; ++at) {
    stops.push_back(std::to_string(at));
    // Operations 0, 3 and 6 are the staging writes, the only steps that can stop halfway. This
    // gives twelve stops: nine whole ones and three halves.
    if (at % 3 == 0) stops.push_back(std::to_string(at) + ":half");
  }
  for (const auto& stop : stops) {
    fs::remove_all(game_);
    fs::create_directories(game_);
    put_old_files();
    // SIGKILL cannot be caught, so the install has to run in a process of its own. The helper
    // receives this fixture's public key because the files are signed with a key made for the
    // test.
    const int status =
        run_helper_killed_at(game_, temp_.path(), served_, signer_.public_key_base64(), stop);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << stop << ": " << status;
    expect_each_file_old_or_new("killed at " + stop);
    ASSERT_TRUE(install()) << "the next run after a kill at " << stop;
    expect_all_new("next run after a kill at " + stop);
    // A file swapped before the kill is current and is skipped by the second run. Backing it up
    // again would replace the old content in ".bak" with the new one.
    for (const auto& name : kFiles) {
      EXPECT_EQ(read_text(game_ / (name + ".bak")), old_content(name)) << stop << ": " << name;
    }
  }
}

TEST_F(RuntimeInstall, BadDownloadsAndAddressesAreRefusedBeforeAnythingIsWritten) {
  // An empty served_file leaves the downloads as they are, and a null change leaves the manifest
  // as it is, so each row spoils one thing only.
  struct Case {
    const char* what;
    std::string served_file;
    std::string served_text;
    void (*change)(RuntimeManifest&);
    const char* sentence;
  };
  // Replacing "new" with "NEW" keeps the length, so the size check passes and the digest check has
  // to catch it. The short text fails on size first.
  const std::vector<Case> cases = {
      {"main file of another size", "Velmora.dll-2", "short", nullptr,
       "Runtime update does not match the supported game build."},
      {"main file with other bytes", "Velmora.dll-2",
       std::string(new_content("Velmora.dll")).replace(0, 3, "NEW"), nullptr,
       "Runtime update hash verification failed."},
      {"extra with other bytes", "winmm.dll-2",
       std::string(new_content("winmm.dll")).replace(0, 3, "NEW"), nullptr,
       "Extra file winmm.dll hash verification failed."},
      {"main file signed by another key", "", "",
       [](RuntimeManifest& m) {
         // The other key signs the genuine content, so size and digest still match and only the
         // signature check can fail.
         TestSigner other;
         m.signature = ql::core::encode_base64(other.sign(new_content("Velmora.dll")));
       },
       "Runtime update signature verification failed."},
      {"main file from another host", "", "",
       [](RuntimeManifest& m) { m.url = "https://elsewhere.example/files/Velmora.dll-2"; },
       "Runtime update URL is not an approved HTTPS endpoint."},
      {"extra over plain HTTP", "", "",
       [](RuntimeManifest& m) { m.extra_files[1].url = "http://launcher.example/files/x"; },
       "Extra file URL is not an approved HTTPS endpoint."},
      {"unsafe extra name", "", "",
       [](RuntimeManifest& m) { m.extra_files[0].name = "../winmm.dll"; },
       "Rejected unsafe extra file name: ../winmm.dll"},
  };
  for (const auto& c : cases) {
    fs::remove_all(game_);
    fs::create_directories(game_);
    put_old_files();
    // Restores what an earlier row may have overwritten in served_, so that each row starts from
    // valid downloads.
    for (const auto& name : kFiles) write_text(served_ / (name + "-2"), new_content(name));
    if (!c.served_file.empty()) write_text(served_ / c.served_file, c.served_text);
    RuntimeManifest m = manifest_;
    if (c.change) c.change(m);
    const auto status = install(system_runtime_file_ops(), false, &m);
    ASSERT_FALSE(status) << c.what;
    EXPECT_EQ(status.error(), c.sentence) << c.what;
    EXPECT_EQ(read_text(game_ / "Velmora.dll"), old_content("Velmora.dll")) << c.what;
    EXPECT_FALSE(fs::exists(game_ / "Velmora.dll.new")) << c.what;
  }
}

// A compromised feed names an older signed release, or puts a signed file under a name of the
// game's own: both are refused before anything is downloaded or replaced.
TEST_F(RuntimeInstall, AnOlderReleaseOrAGameFileNameIsRefused) {
  put_old_files();
  ASSERT_TRUE(install());
  // A successful install keeps its version in the game folder; later offers are compared with this
  // value.
  EXPECT_EQ(read_installed_release(game_), "2.0.0");

  // The signed main file of release 0.9.0, offered as 0.9.0 (any version below the kept one).
  RuntimeManifest older = manifest_;
  const auto older_main = bytes("release 0.9.0 main file");
  write_text(served_ / "Velmora.dll-09", "release 0.9.0 main file");
  older.version = "0.9.0";
  // Size, digest and signature are all correct for the older file, so nothing but its version can
  // be the reason for the refusal.
  older.size = older_main.size();
  older.sha256 = sha256_hex(older_main);
  older.signature = ql::core::encode_base64(signer_.sign(older_main));
  older.url = std::string(kOfficial) + "/files/Velmora.dll-09";
  downloads_ = 0;
  EXPECT_EQ(install(system_runtime_file_ops(), false, &older).error(),
            "Refusing to install runtime release 0.9.0 over the newer release 2.0.0.");
  EXPECT_EQ(downloads_, 0);
  expect_all_new("after the refused rollback");
  // Only the version text changes. The same bytes and signature now install, which shows that the
  // version alone decided the refusal above.
  older.version = "2.0.1-not-older";
  EXPECT_TRUE(install(system_runtime_file_ops(), false, &older)) << "a newer version installs";
  EXPECT_EQ(read_installed_release(game_), "2.0.1-not-older");

  // The executable is refused in either letter case and without being listed in game_file_names,
  // as is the dotted name. "Tessel.pak" is refused through the list, which holds it in lower case.
  for (const std::string name : {"Quellmark-Win64-Shipping.exe", "quellmark-win64-shipping.EXE",
                                 ".velmora-runtime-release", "Tessel.pak"}) {
    SCOPED_TRACE(name);
    RuntimeManifest renamed = release();
    // A version above the installed one keeps the rollback check from refusing first, so the error
    // must come from the name.
    renamed.version = "3.0.0";
    renamed.extra_files[0].name = name;
    // The environment is filled in by hand because the fixture's install() does not set
    // game_file_names.
    RuntimeInstallEnv env;
    env.official_url = kOfficial;
    env.public_key = signer_.public_key_base64();
    env.ops = &system_runtime_file_ops();
    env.hash = ql::testing::fresh_file_hasher();
    env.game_or_server_running = [](const fs::path&) {
      return std::expected<bool, std::string>(false);
    };
    env.download = ql::testing::folder_downloads(served_, &downloads_);
    env.game_file_names = {"tessel.pak"};
    downloads_ = 0;
    EXPECT_EQ(install_runtime_release(game_, renamed, env).error(),
              "Rejected unsafe extra file name: " + name);
    EXPECT_EQ(downloads_, 0);
  }
}

TEST_F(RuntimeInstall, InspectionOfWhatIsInstalled) {
  ASSERT_TRUE(install());
  auto state = inspect_installed_runtime(game_, manifest_, ql::testing::fresh_file_hasher());
  ASSERT_TRUE(state);
  // main_current speaks for the main file alone, while all_current also needs every extra to
  // match.
  EXPECT_TRUE(state->main_current && state->all_current);

  // An extra whose digest matches but whose listed size differs: not current for the
  // inspection, yet skipped by the install without a download.
  RuntimeManifest m = manifest_;
  m.extra_files[0].size += 1;
  state = inspect_installed_runtime(game_, m, ql::testing::fresh_file_hasher());
  EXPECT_TRUE(state->main_current);
  EXPECT_FALSE(state->all_current);
  downloads_ = 0;
  ASSERT_TRUE(install(system_runtime_file_ops(), false, &m));
  EXPECT_EQ(downloads_, 0);

  // A later unsafe name fails the whole inspection.
  m = manifest_;
  m.extra_files[1].name = "a/b.dll";
  EXPECT_EQ(inspect_installed_runtime(game_, m, ql::testing::fresh_file_hasher()).error(),
            "Rejected unsafe extra file name: a/b.dll");

  // A folder of the main file's name is not a regular file.
  fs::remove(game_ / "Velmora.dll");
  fs::create_directory(game_ / "Velmora.dll");
  state = inspect_installed_runtime(game_, manifest_, ql::testing::fresh_file_hasher());
  ASSERT_TRUE(state);
  // The inspection still succeeds here: a main file that cannot count as installed is reported as
  // a missing digest, not as an error.
  EXPECT_FALSE(state->main_sha256);
  EXPECT_FALSE(state->main_current);
}

TEST(RuntimeFolder, TheGameExecutablesFolder) {
  TempDir temp;
  write_text(temp / "Game.exe", "exe");
  // A directory whose name ends in .exe shows that existing is not enough; the path must lead to a
  // file.
  fs::create_directory(temp / "Folder.exe");
  // The first argument is an error sentence from an earlier step, if there was one. It is passed
  // on even when the executable is present, as the next check shows; without it, the result is the
  // folder that holds the executable.
  EXPECT_EQ(*resolve_runtime_folder(std::nullopt, temp / "Game.exe"), temp.path());
  EXPECT_EQ(
      resolve_runtime_folder(std::string("The server list's sentence."), temp / "Game.exe").error(),
      "The server list's sentence.");
  // No known path and a path that leads nowhere get different sentences: the first asks the user
  // to locate the game, the second says it is missing.
  EXPECT_EQ(resolve_runtime_folder(std::nullopt, std::nullopt).error(),
            "Locate your Quellmark installation first.");
  EXPECT_EQ(resolve_runtime_folder(std::nullopt, temp / "Missing.exe").error(),
            "Your Quellmark installation is missing.");
  EXPECT_EQ(resolve_runtime_folder(std::nullopt, temp / "Folder.exe").error(),
            "Your Quellmark installation is missing.");
}

}  // namespace
