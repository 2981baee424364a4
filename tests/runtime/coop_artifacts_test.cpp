// The co-op files of the signed manifest against the files on disk: roles found exactly once
// and verified in the order asked, one artifact's record, name, place, kind, size and digest,
// and the listing of the manifest's files without the launcher.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "runtime/coop_artifacts.hpp"
#include "runtime/file_verification.hpp"
#include "tests/runtime/install_support.hpp"

namespace {

using namespace ql::runtime;
namespace fs = std::filesystem;
using ql::testing::write_text;

// Changes only a to z, so the digits of a hexadecimal digest stay and the result names the same
// digest in the other case.
std::string upper(std::string text) {
  for (auto& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// The cast only views the text's characters as the bytes sha256_hex takes; nothing is copied, and
// a string_view holding a zero byte is hashed to its full length.
std::string digest_of(std::string_view text) {
  return sha256_hex(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Size and digest are both derived from the content, so the record verifies against a file holding
// exactly that text: "proxy" gives size 5. Tests then spoil one field at a time.
ZodudArtifact artifact(std::string name, std::string role, std::string_view content) {
  return {.name = std::move(name),
          .role = std::move(role),
          .size = content.size(),
          .sha256 = digest_of(content),
          .required = true,
          .protected_regions = nlohmann::json::array()};
}

// Lays out a launcher and a game folder on disk together with a manifest that matches them. The
// callbacks capture the fixture and read its members when called, so a test can change a path, the
// artifacts or the manifest error after construction and the next check sees it.
class CoopArtifacts : public ::testing::Test {
 protected:
  CoopArtifacts() {
    fs::create_directories(game_folder_);
    write_text(launcher_, "launcher bytes");
    write_text(game_folder_ / "Game.exe", "game");
    for (const auto& [name, content] : files_) write_text(game_folder_ / name, content);
    places_.launcher_executable = [this] { return launcher_path_; };
    places_.game_executable = [this] { return game_exe_; };
    // Notes each file before hashing it, so hashed_ shows which files a check reached and in what
    // order, including a file whose digest then turns out wrong.
    places_.hash = [this](const fs::path& path) {
      hashed_.push_back(path.filename().string());
      return ql::testing::fresh_file_hasher()(path);
    };
    // The launcher's record bears a name that exists nowhere on disk; the file itself is
    // root_/launcher. It can verify only if the place comes from launcher_executable and not from
    // the name.
    artifacts_ = {artifact("VelmoraTransport.dll", "TRANSPORT_MODULE", "transport"),
                  artifact("admission.pub", "ADMISSION_KEY", "key"),
                  artifact("QuellmarkServer.exe", "INTERNAL_SERVER", "server"),
                  artifact("winmm.dll", "UDP_PROXY", "proxy"),
                  artifact("launcher-any-name.exe", "LAUNCHER", "launcher bytes")};
  }
  // Tests in one process share the same root_ path, so what one leaves behind would be found by
  // the next.
  ~CoopArtifacts() override { fs::remove_all(root_); }

  // Builds the payload anew on each call from the current artifacts_. A set manifest_error_ comes
  // first and hides the artifacts.
  ManifestSource manifest() {
    return [this]() -> std::expected<ZodudPayload, std::string> {
      if (manifest_error_) return std::unexpected(*manifest_error_);
      ZodudPayload payload;
      payload.artifacts = artifacts_;
      return payload;
    };
  }

  std::expected<std::vector<std::string>, std::string> require(
      std::vector<std::string_view> roles) {
    return require_manifest_roles(manifest(), places_, roles);
  }

  // Members are initialised in the order of declaration, so root_ must stay above the paths built
  // from it. The process id keeps test programs running at the same time out of each other's
  // folder.
  const fs::path root_ =
      fs::temp_directory_path() / ("coop-artifacts-" + std::to_string(::getpid()));
  const fs::path game_folder_ = root_ / "game";
  const fs::path launcher_ = root_ / "launcher";
  std::optional<fs::path> launcher_path_ = launcher_;
  std::optional<fs::path> game_exe_ = game_folder_ / "Game.exe";
  // These contents must stay equal to those given to artifact() in the constructor, or the
  // untouched manifest no longer verifies.
  const std::vector<std::pair<std::string, std::string>> files_ = {
      {"VelmoraTransport.dll", "transport"},
      {"admission.pub", "key"},
      {"QuellmarkServer.exe", "server"},
      {"winmm.dll", "proxy"}};
  std::vector<ZodudArtifact> artifacts_;
  std::optional<std::string> manifest_error_;
  ArtifactPlaces places_;
  std::vector<std::string> hashed_;
};

TEST_F(CoopArtifacts, RequiredRolesAnswerNamesInTheOrderAsked) {
  const auto names = require({std::begin(kRequiredCoopRoles), std::end(kRequiredCoopRoles)});
  ASSERT_TRUE(names) << names.error();
  EXPECT_EQ(*names, (std::vector<std::string>{"VelmoraTransport.dll", "admission.pub",
                                              "QuellmarkServer.exe", "winmm.dll"}));
  // The first request happens to follow the manifest's own order, so it can't tell the two orders
  // apart. Here UDP_PROXY is fourth in the manifest but asked first, and its name has to come
  // first.
  const auto reversed = require({"UDP_PROXY", "TRANSPORT_MODULE"});
  ASSERT_TRUE(reversed) << reversed.error();
  EXPECT_EQ(*reversed, (std::vector<std::string>{"winmm.dll", "VelmoraTransport.dll"}));
}

TEST_F(CoopArtifacts, RoleRefusals) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*change)(std::vector<ZodudArtifact>&);
    std::vector<std::string_view> roles;
    std::string sentence;
    std::vector<std::string> hashed;  // files hashed before the answer
  };
  // An empty hashed list means the refusal came from the manifest alone, before a file was read.
  // In the third case the replaced digest still has 64 hexadecimal digits, so the record is well
  // formed and admission.pub is hashed; the check stops there and QuellmarkServer.exe, asked
  // third, is never hashed.
  const std::vector<Case> cases = {
      {"listed twice, both matching",
       [](auto& a) { a.push_back(a[0]); },
       {"TRANSPORT_MODULE"},
       "the signed Zodud manifest lists TRANSPORT_MODULE twice",
       {}},
      {"role in lower case does not count",
       [](auto& a) { a[1].role = "admission_key"; },
       {"ADMISSION_KEY"},
       "the signed Zodud manifest lists no ADMISSION_KEY file",
       {}},
      {"second role fails after the first was hashed",
       [](auto& a) { a[1].sha256 = std::string(64, '0'); },
       {"TRANSPORT_MODULE", "ADMISSION_KEY", "INTERNAL_SERVER"},
       "Zodud artifact admission.pub failed verification.",
       {"VelmoraTransport.dll", "admission.pub"}},
      {"no transport runtime",
       [](auto&) {},
       {kTransportRuntimeRole},
       "the signed Zodud manifest lists no TRANSPORT_RUNTIME file",
       {}},
  };
  const auto original = artifacts_;
  for (const auto& c : cases) {
    // Each case starts from the intact manifest and an empty log; otherwise changes and hashed
    // names would pile up from case to case.
    artifacts_ = original;
    hashed_.clear();
    c.change(artifacts_);
    const auto names = require(c.roles);
    ASSERT_FALSE(names) << c.what;
    EXPECT_EQ(names.error(), c.sentence) << c.what;
    EXPECT_EQ(hashed_, c.hashed) << c.what;
  }
  // The manifest's own error reaches the caller word for word, from the role check and from the
  // listing.
  manifest_error_ = "The signed Zodud manifest has expired.";
  EXPECT_EQ(require({"TRANSPORT_MODULE"}).error(), *manifest_error_);
  EXPECT_EQ(manifest_file_artifacts(manifest()).error(), *manifest_error_);
}

TEST_F(CoopArtifacts, OneArtifactIsCheckedAgainstItsFile) {
  // A folder with an artifact's name exists, so it must fail verification and not be reported as
  // missing.
  fs::create_directories(game_folder_ / "folder.dll");
  const auto good = artifact("winmm.dll", "UDP_PROXY", "proxy");
  // Works on a copy of the good record, so each case differs from it only in what its change
  // touches.
  auto changed = [&good](void (*change)(ZodudArtifact&)) {
    ZodudArtifact a = good;
    change(a);
    return a;
  };
  struct Case {
    const char* what;
    ZodudArtifact artifact;
    std::string sentence;  // empty: verifies
  };
  // The order of the checks shows in the sentences: a bad size or digest form is an invalid
  // record, a name with a folder, drive or dot-dot part is an unsafe path, and only then does the
  // file count. "proxy" has 5 bytes, so size 6 fails on size, while "proxY" has the same length
  // and only the digest tells it apart.
  const std::vector<Case> cases = {
      {"good", good, ""},
      {"upper-case digest", changed([](auto& a) { a.sha256 = upper(a.sha256); }), ""},
      {"size 0", changed([](auto& a) { a.size = 0; }), kInvalidArtifactRecord},
      {"digest of 63", changed([](auto& a) { a.sha256.pop_back(); }), kInvalidArtifactRecord},
      {"letter beyond f", changed([](auto& a) { a.sha256[0] = 'g'; }), kInvalidArtifactRecord},
      {"folder part", changed([](auto& a) { a.name = "sub/winmm.dll"; }), kUnsafeArtifactPath},
      {"back slash", changed([](auto& a) { a.name = "..\\winmm.dll"; }), kUnsafeArtifactPath},
      {"drive", changed([](auto& a) { a.name = "C:winmm.dll"; }), kUnsafeArtifactPath},
      {"dot dot", changed([](auto& a) { a.name = ".."; }), kUnsafeArtifactPath},
      {"empty name", changed([](auto& a) { a.name.clear(); }), kUnsafeArtifactPath},
      {"missing although not required", changed([](auto& a) {
         // Clearing required does not excuse an absent file: once an artifact is checked, it must
         // be there.
         a.name = "absent.dll";
         a.required = false;
       }),
       "Required Zodud artifact absent.dll is missing."},
      {"a folder", changed([](auto& a) { a.name = "folder.dll"; }),
       "Zodud artifact folder.dll failed verification."},
      {"wrong size", changed([](auto& a) { a.size = 6; }),
       "Zodud artifact winmm.dll failed verification."},
      {"wrong digest", changed([](auto& a) { a.sha256 = digest_of("proxY"); }),
       "Zodud artifact winmm.dll failed verification."},
      {"launcher by its own path, whatever its name",
       artifact("not-on-disk.exe", "LAUNCHER", "launcher bytes"), ""},
      {"launcher that differs", artifact("launcher.exe", "LAUNCHER", "launcher byteS"),
       "Zodud artifact launcher.exe failed verification."},
  };
  for (const auto& c : cases) {
    const auto verified = verify_manifest_artifact(places_, c.artifact);
    // error() may only be called on a result that holds an error, so a case that wrongly verifies
    // is compared as the word "verified". In the first branch the message is evaluated only when
    // the expectation fails.
    if (c.sentence.empty())
      EXPECT_TRUE(verified) << c.what << ": " << verified.error();
    else
      EXPECT_EQ(verified ? std::string("verified") : verified.error(), c.sentence) << c.what;
  }
}

// The launcher's place and the game's place are looked up separately: losing one must fail only
// the artifacts that live there, which the other artifact proves after each reset.
TEST_F(CoopArtifacts, PlacesThatCannotBeFound) {
  const auto proxy = artifact("winmm.dll", "UDP_PROXY", "proxy");
  const auto launcher = artifact("launcher.exe", "LAUNCHER", "launcher bytes");
  launcher_path_.reset();
  EXPECT_EQ(verify_manifest_artifact(places_, launcher).error(), kLauncherNotLocated);
  EXPECT_TRUE(verify_manifest_artifact(places_, proxy));
  launcher_path_ = launcher_;
  game_exe_.reset();
  EXPECT_EQ(verify_manifest_artifact(places_, proxy).error(), kLocateGameForCoop);
  EXPECT_EQ(require({"TRANSPORT_MODULE"}).error(), kLocateGameForCoop);
  EXPECT_TRUE(verify_manifest_artifact(places_, launcher));
  // The game is found here, but as a bare file name with no folder, which is refused with a
  // sentence of its own.
  game_exe_ = fs::path("Game.exe");
  EXPECT_EQ(verify_manifest_artifact(places_, proxy).error(), "Invalid installation path.");
}

TEST_F(CoopArtifacts, FileListingLeavesOutTheLauncherAndJudgesRecordsLoosely) {
  artifacts_[0].sha256 = upper(artifacts_[0].sha256);
  // The listing checks the digest's length and lowers its case but not its digits, so this value
  // comes back ending in "z".
  artifacts_[1].sha256 = std::string(63, 'a') + "Z";  // 64 characters, not hexadecimal
  const auto listed = manifest_file_artifacts(manifest());
  ASSERT_TRUE(listed) << listed.error();
  // Five records less the launcher; the rest keep the manifest's order, so winmm.dll is last at
  // index 3.
  ASSERT_EQ(listed->size(), 4u);
  EXPECT_EQ((*listed)[0], (ManifestFileEntry{"VelmoraTransport.dll", digest_of("transport"), 9}));
  EXPECT_EQ((*listed)[1].sha256, std::string(63, 'a') + "z");
  EXPECT_EQ((*listed)[3].name, "winmm.dll");

  // The unary plus turns each lambda into a function pointer. Without it the three would have
  // different types and the braced list could not be deduced.
  for (auto change :
       {+[](ZodudArtifact& a) { a.size = 0; }, +[](ZodudArtifact& a) { a.name = "sub/x.dll"; },
        +[](ZodudArtifact& a) { a.sha256 += "0"; }}) {
    auto broken = artifacts_;
    change(broken[2]);
    // The first swap puts the broken list in place and the second brings the intact one back, so
    // the next round copies good records. One bad record out of five refuses the whole listing.
    artifacts_.swap(broken);
    EXPECT_EQ(manifest_file_artifacts(manifest()).error(), kInvalidArtifactRecord);
    artifacts_.swap(broken);
  }
  // A manifest with nothing but the launcher is a valid, empty listing and not an error.
  artifacts_ = {artifact("launcher.exe", "LAUNCHER", "x")};
  const auto only_launcher = manifest_file_artifacts(manifest());
  ASSERT_TRUE(only_launcher);
  EXPECT_TRUE(only_launcher->empty());
}

}  // namespace
