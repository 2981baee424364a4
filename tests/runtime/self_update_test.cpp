// The launcher's own update against a fake update host: only a signed file whose signature
// names a greater version is taken, and installing it replaces the executable in one step and
// asks for the restart; every refusal leaves the executable as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/base64.hpp"
#include "runtime/minisign.hpp"
#include "runtime/self_update.hpp"
#include "testing/fake_backend/fake_backend.hpp"
#include "tests/runtime/install_support.hpp"
#include "tests/runtime/minisign_files.hpp"

namespace {

using namespace ql::runtime;
namespace fs = std::filesystem;
using ql::testing::bytes_of;
using ql::testing::FakeBackend;
using ql::testing::minisign_signature_file;
using ql::testing::SignatureParts;
using ql::testing::TestSigner;
using ql::testing::with;

// Drives a SelfUpdater through check, download and install against a fake HTTPS host, with a small
// script standing for the new executable. Each test publishes an offer whose signature is made on
// the spot, builds a fresh updater from the same fixture and keeps it for the whole sequence,
// because install needs what an earlier download left in it. The fixture owns the key, the host,
// the folder with the executable and a restart counter, and the tests read the last two to see
// what an operation really changed.
constexpr char kCheckPath[] = "/launcher/v1/updates/linux/x86_64/0.1.79";
constexpr char kFilePath[] = "/downloads/launcher-0.1.80";
const std::string kNewLauncher = "#!/bin/sh\necho new launcher\n";

// The fields of the comment are separated by tabs, and the version among them is the one the
// download compares with the offer. The other signature parts keep their defaults, so a test
// damages just what it names.
SignatureParts signed_as(std::string version) {
  SignatureParts parts;
  parts.trusted_comment = "timestamp:1790000000\tfile:launcher\tversion:" + version;
  return parts;
}

class SelfUpdate : public ::testing::Test {
 protected:
  SelfUpdate() {
    // An existing folder is no error here, so a leftover from a process with the same id does not
    // stop the test.
    fs::create_directories(folder_);
    ql::testing::write_text(executable_, "old launcher");
  }
  ~SelfUpdate() override { fs::remove_all(folder_); }

  // The version here is only the host's claim; the signed one sits inside signature_file, and
  // tests let the two differ. An empty url means the file path on the fake host.
  std::string offer(const std::string& version, const std::string& signature_file,
                    const std::string& url = {}) const {
    return nlohmann::json{{"version", version},
                          {"notes", "Faster start"},
                          {"pub_date", "2026-12-01T10:00:00Z"},
                          {"url", url.empty() ? fake_.url() + kFilePath : url},
                          {"signature", ql::core::encode_base64(bytes_of(signature_file))}}
        .dump();
  }
  // Signs the bytes of kNewLauncher in every case. A null `by` means signer_, whose public key
  // updater() configures, so passing another signer gives a well-formed file that the configured
  // key cannot verify.
  std::string signature(const SignatureParts& parts, const TestSigner* by = nullptr) const {
    return minisign_signature_file(by ? *by : signer_, bytes_of(kNewLauncher), parts);
  }

  SelfUpdater updater() {
    SelfUpdateSettings settings;
    // With the settings below the placeholders become linux, x86_64 and 0.1.79, which must add up
    // to kCheckPath or the fake has no answer. The architecture is not set here; the updater
    // supplies it.
    settings.endpoint =
        fake_.url() + "/launcher/v1/updates/{{target}}/{{arch}}/{{current_version}}";
    // The whole key file is encoded, not the bare key bytes, just as offer() encodes the whole
    // signature file.
    settings.pubkey = ql::core::encode_base64(bytes_of(ql::testing::minisign_key_file(signer_)));
    settings.running_version = "0.1.79";
    settings.target = "linux";
    settings.extra_ca_pem = FakeBackend::ca_pem();
    settings.executable = executable_;
    // Counts the request instead of restarting the test process. It captures the fixture, so the
    // updater must not outlive it; the tests keep theirs as locals.
    settings.restart = [this] { ++restarts_; };
    return SelfUpdater(std::move(settings));
  }
  std::string executable_text() const { return ql::testing::read_text(executable_); }

  TestSigner signer_;
  FakeBackend fake_;
  // The process id keeps test processes that run side by side out of each other's folder. It must
  // be declared before executable_, which is built from it.
  const fs::path folder_ =
      fs::temp_directory_path() / ("self-update-" + std::to_string(::getpid()));
  const fs::path executable_ = folder_ / "quellmark-launcher";
  int restarts_ = 0;
};

TEST_F(SelfUpdate, ASignedNewerFileReplacesTheExecutableAndAsksForTheRestart) {
  fake_.add_routes(ql::testing::launcher_update_routes(
      kCheckPath, offer("0.1.80", signature(signed_as("0.1.80"))), kFilePath, kNewLauncher));
  auto self = updater();
  const auto checked = run_updater_operation(self, "check");
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_EQ((*checked)["version"], "0.1.80");
  EXPECT_EQ((*checked)["currentVersion"], "0.1.79");
  EXPECT_EQ((*checked)["notes"], "Faster start");
  EXPECT_EQ(fake_.requests_to(kCheckPath).size(), 1u);

  // A successful check is not enough for install: the file has to be downloaded and verified
  // first.
  EXPECT_EQ(run_updater_operation(self, "install").error(), kNoUpdateDownloaded);
  const auto downloaded = run_updater_operation(self, "download");
  ASSERT_TRUE(downloaded) << downloaded.error();
  // The length is that of the served script, 28 bytes.
  EXPECT_EQ((*downloaded)["contentLength"], kNewLauncher.size());
  // Downloading must neither touch the executable nor ask for the restart; both belong to install.
  EXPECT_EQ(executable_text(), "old launcher");
  EXPECT_EQ(restarts_, 0);

  const auto installed = run_updater_operation(self, "install");
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(executable_text(), kNewLauncher);
  EXPECT_EQ(restarts_, 1);
  // The new file must be runnable by its owner, or the restarted launcher could not start.
  const auto mode = fs::status(executable_).permissions();
  EXPECT_NE(mode & fs::perms::owner_exec, fs::perms::none);
  // Only the executable is left in its folder: the temporary file was renamed over it.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
  // Installing uses up the download, so a second install has nothing to work on and is refused
  // like one made too early.
  EXPECT_EQ(run_updater_operation(self, "install").error(), kNoUpdateDownloaded);
}

// Each case passes the check and fails in the download, with a sentence naming the first rule it
// breaks.
TEST_F(SelfUpdate, RefusedUpdatesLeaveTheExecutable) {
  const TestSigner stranger;
  auto flipped = signed_as("0.1.80");
  flipped.flip_signature_byte = 7;
  auto other_key_id = signed_as("0.1.80");
  // Only the id in the signature file changes, which gets its own sentence. The file made by the
  // stranger fails on the signature instead, so there the id still matches and the cryptographic
  // check alone tells the signers apart.
  other_key_id.key_id = {1, 2, 3, 4, 5, 6, 7, 8};
  auto comment_changed = signed_as("0.1.80");
  // The file shows 0.1.81 while the signature over the comment was made for 0.1.80, so editing the
  // version after signing is noticed.
  comment_changed.shown_comment = "timestamp:1790000000\tfile:launcher\tversion:0.1.81";
  struct Case {
    const char* what;
    std::string offer;
    std::string sentence;
  };
  const std::vector<Case> cases = {
      {"bad signature", offer("0.1.80", signature(flipped)), kUpdateSignatureFailed},
      {"signed by another key", offer("0.1.80", signature(signed_as("0.1.80"), &stranger)),
       kUpdateSignatureFailed},
      {"wrong key id", offer("0.1.80", signature(other_key_id)), kUpdateSignatureWrongKey},
      {"trusted comment changed", offer("0.1.80", signature(comment_changed)),
       kUpdateTrustedCommentFailed},
      {"an older file offered as newer", offer("0.1.80", signature(signed_as("0.1.70"))),
       kUpdateVersionNotSigned},
      {"no version in the comment", offer("0.1.80", signature(SignatureParts{})),
       kUpdateVersionNotSigned},
  };
  for (const auto& c : cases) {
    fake_.add_routes(
        ql::testing::launcher_update_routes(kCheckPath, c.offer, kFilePath, kNewLauncher));
    auto self = updater();
    const auto checked = run_updater_operation(self, "check");
    // The check succeeds even for a bad signature, because signatures are judged once the file is
    // there. An object, not null, proves that the update was offered.
    ASSERT_TRUE(checked && checked->is_object()) << c.what;
    const auto downloaded = run_updater_operation(self, "download_and_install");
    // An unexpected success becomes the text "installed", so the comparison fails with a readable
    // message instead of asking a successful result for its error.
    EXPECT_EQ(downloaded ? std::string("installed") : downloaded.error(), c.sentence) << c.what;
    // A refused download must not stay behind as something a later install would take.
    EXPECT_EQ(run_updater_operation(self, "install").error(), kNoUpdateDownloaded) << c.what;
    EXPECT_EQ(executable_text(), "old launcher") << c.what;
    EXPECT_EQ(restarts_, 0) << c.what;
  }
}

TEST_F(SelfUpdate, OnlyAGreaterVersionIsAnUpdate) {
  // Equal, lower, a pre-release of the running version (which ranks below it), and a text that is
  // no version at all.
  for (const char* version : {"0.1.79", "0.1.78", "0.1.79-rc.1", "latest"}) {
    fake_.add_routes(ql::testing::launcher_update_routes(
        kCheckPath, offer(version, signature(signed_as(version))), kFilePath, kNewLauncher));
    auto self = updater();
    const auto checked = run_updater_operation(self, "check");
    ASSERT_TRUE(checked) << version << ": " << checked.error();
    // Null means there is no update; an offer that is not newer is not an error.
    EXPECT_TRUE(checked->is_null()) << version;
    EXPECT_EQ(run_updater_operation(self, "download").error(), kNoUpdateOffered) << version;
  }
  // The download checks the version again, against the signature.
  const UpdateOffer older{"0.1.79", "", "", "", signature(signed_as("0.1.79"))};
  // Called directly, since the check would already have dropped this offer. The offered and the
  // signed version agree on 0.1.79, so the only rule left to break is that it must exceed the
  // running one.
  EXPECT_EQ(
      verify_update(ql::core::encode_base64(bytes_of(ql::testing::minisign_key_file(signer_))),
                    older, bytes_of(kNewLauncher), "0.1.79")
          .error(),
      kUpdateNotNewer);
  // None of the four offers led to a request for the file itself.
  EXPECT_TRUE(fake_.requests_to(kFilePath).empty());
}

TEST_F(SelfUpdate, AnswersOfTheUpdateHost) {
  struct Case {
    const char* what;
    std::string offer;     // empty: 204
    std::string sentence;  // empty: no update
  };
  const std::vector<Case> cases = {
      {"no update", "", ""},
      {"not JSON", "<html></html>", kUpdateAnswerUnreadable},
      {"no signature", R"({"version":"0.1.80","url":"https://x/y"})", kUpdateAnswerUnreadable},
      {"plain http download", offer("0.1.80", signature(signed_as("0.1.80")), "http://127.0.0.1/f"),
       kUpdateAddressNotSecure},
  };
  for (const auto& c : cases) {
    fake_.add_routes(
        ql::testing::launcher_update_routes(kCheckPath, c.offer, kFilePath, kNewLauncher));
    auto self = updater();
    const auto checked = run_updater_operation(self, "check");
    if (c.sentence.empty()) {
      ASSERT_TRUE(checked) << c.what << ": " << checked.error();
      EXPECT_TRUE(checked->is_null()) << c.what;
    } else {
      EXPECT_EQ(checked ? checked->dump() : checked.error(), c.sentence) << c.what;
    }
  }
  fake_.push("GET", kCheckPath, ql::testing::Reply::json(503, "{}"));
  auto self = updater();
  EXPECT_EQ(run_updater_operation(self, "check").error(), kUpdateCheckFailed);
  // No key or executable is set: the plain http endpoint is refused on its own account.
  SelfUpdateSettings plain_settings;
  plain_settings.endpoint = "http://127.0.0.1/launcher/v1/updates/{{target}}";
  plain_settings.running_version = "0.1.79";
  SelfUpdater plain(std::move(plain_settings));
  EXPECT_EQ(run_updater_operation(plain, "check").error(), kUpdateAddressNotSecure);
  // The version may stand anywhere in the comment and ends at a space as well as at a tab. On the
  // next line "version:" sits inside another field, and only a field that begins with it counts.
  EXPECT_EQ(signed_version("timestamp:1\tversion:1.2.3 file:x"), "1.2.3");
  EXPECT_EQ(signed_version("timestamp:1 file:version:1"), std::nullopt);
}

}  // namespace
