// The provenance check against fake release hosts: the four rows and their statuses, which
// releases are searched and when the search stops, and the checksum file format.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "runtime/file_verification.hpp"
#include "runtime/provenance.hpp"
#include "testing/fake_backend/fake_backend.hpp"
#include "tests/runtime/install_support.hpp"

namespace {

using namespace ql::runtime;
namespace fs = std::filesystem;
using ql::testing::FakeBackend;
using ql::testing::FakePublicRelease;
using ql::testing::FakePublicReleases;
using ql::testing::Reply;
using ql::testing::write_text;
using Status = BuildFileStatus;

constexpr char kRepository[] = "velmora/launcher";
constexpr char kVersion[] = "0.1.79";
// Written out here and not taken from the checked code, so a change of the wording shows up as a
// failure.
constexpr char kOperatorNote[] =
    "Built by the official server's operator: it needs the game's SDK headers, which are not "
    "public. Its source is public, and the launcher checks the runtime's signature before "
    "installing it.";

std::string digest_of(std::string_view text) {
  return sha256_hex(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// One line as sha256sum writes it: the digest, two spaces, the name.
std::string sums_line(std::string_view text, std::string_view name) {
  return digest_of(text) + "  " + std::string(name) + "\n";
}

// 5 gives "runtime-extras-v1.5.0", so a higher minor is a newer release.
std::string extras_tag(int minor) {
  return "runtime-extras-v1." + std::to_string(minor) + ".0";
}
std::string extras_path(const std::string& tag) {
  return std::string("/") + kRepository + "/releases/download/" + tag + "/SHA256SUMS";
}
// The launcher's release keeps its checksums under another file name than the runtime releases,
// which use SHA256SUMS.
const std::string kLauncherSumsPath =
    std::string("/") + kRepository + "/releases/download/launcher-v0.1.79/INSTALLED-SHA256SUMS";
const std::string kReleaseListPath = std::string("/repos/") + kRepository + "/releases";

// Pairs files on disk with a fake release host. A test changes releases_, game_located_ or the
// files and then calls check(), which publishes the releases as they now stand and runs the
// comparison; it may be called several times in one test.
class Provenance : public ::testing::Test {
 protected:
  Provenance() {
    fs::create_directories(game_folder_);
    write_text(launcher_, "launcher bytes");
    write_text(game_folder_ / "winmm.dll", "loader");
    write_text(game_folder_ / "VelmoraTransport.dll", "transport");
    write_text(game_folder_ / "Velmora.dll", "runtime");
    // By default the launcher matches its release and there is no runtime release at all, so tests
    // of the other rows add their own.
    releases_ = {.repository = kRepository,
                 .launcher_version = kVersion,
                 .installed_sha256sums = sums_line("launcher bytes", "launcher.exe"),
                 .releases = {}};
  }
  ~Provenance() override { fs::remove_all(root_); }

  PublicBuildsReport check(bool with_client = true) {
    // Done on each call because tests change releases_ between calls.
    fake_.add_routes(public_release_routes(releases_));
    ProvenanceInputs in;
    // One fake host plays both the API that lists releases and the host that serves the downloads.
    in.source = {.repository = kRepository,
                 .download_origin = fake_.url(),
                 .api_origin = fake_.url(),
                 .extra_ca_pem = FakeBackend::ca_pem()};
    in.launcher_version = kVersion;
    in.launcher_path = launcher_;
    in.game_folder = game_folder_;
    if (!game_located_) in.game_folder.reset();
    // Without a client fetch stays empty, which the comparison has to treat as a host it can't
    // reach.
    if (with_client) in.fetch = public_text_fetcher(in.source, kVersion);
    in.hash = [](const fs::path& path) -> std::optional<std::string> {
      // fresh_file_hasher gives a missing file the digest of empty content, so without this test a
      // file that is not installed would look like a changed one.
      if (!fs::is_regular_file(path)) return std::nullopt;
      auto digest = ql::testing::fresh_file_hasher()(path);
      return digest ? std::optional(*digest) : std::nullopt;
    };
    return compare_with_public_builds(in);
  }

  // Declared first because the paths below are built from it. The process id keeps parallel runs
  // apart.
  const fs::path root_ = fs::temp_directory_path() / ("provenance-" + std::to_string(::getpid()));
  const fs::path game_folder_ = root_ / "game";
  const fs::path launcher_ = root_ / "launcher";
  bool game_located_ = true;
  FakeBackend fake_;
  FakePublicReleases releases_;
};

TEST_F(Provenance, FourRowsAgainstThePublicReleases) {
  // winmm.dll is in the newest release, the transport only in the third: the search stops there.
  for (int minor = 5; minor >= 1; --minor) {
    // Each release lists winmm.dll with an old digest. Release 5 has a second line for the same
    // name with the right one, and since the later line counts, the loader matches there. Releases
    // 5, 4 and 3 are read, and after 3 both files are settled.
    std::string sums = sums_line("old loader", "winmm.dll");
    if (minor == 5) sums += sums_line("loader", "winmm.dll");
    if (minor == 3) sums += sums_line("transport", "VelmoraTransport.dll");
    releases_.releases.push_back({extras_tag(minor), false, std::move(sums)});
  }
  const auto report = check();
  EXPECT_EQ(report.repository, kRepository);
  EXPECT_EQ(report.launcher_version, kVersion);
  ASSERT_EQ(report.files.size(), 4u);
  // The tuple holds references, so the four names stand for the report's own rows, whose order is
  // fixed.
  const auto& [launcher, loader, transport, runtime] =
      std::tie(report.files[0], report.files[1], report.files[2], report.files[3]);

  EXPECT_EQ(launcher.name, "launcher.exe");
  EXPECT_EQ(launcher.label, "Launcher");
  EXPECT_EQ(launcher.status, Status::match);
  EXPECT_EQ(launcher.path, launcher_.string());
  EXPECT_EQ(launcher.installed_sha256, digest_of("launcher bytes"));
  EXPECT_EQ(launcher.published_sha256, digest_of("launcher bytes"));
  EXPECT_EQ(launcher.release, "launcher-v0.1.79");
  EXPECT_EQ(launcher.note, "Identical to the launcher.exe of the public release launcher-v0.1.79.");

  EXPECT_EQ(loader.label, "Runtime loader");
  EXPECT_EQ(loader.status, Status::match);
  EXPECT_EQ(loader.release, extras_tag(5));
  EXPECT_EQ(loader.note, "Identical to winmm.dll of the public release " + extras_tag(5) + ".");
  EXPECT_EQ(transport.label, "Co-op transport");
  EXPECT_EQ(transport.status, Status::match);
  EXPECT_EQ(transport.release, extras_tag(3));
  EXPECT_EQ(transport.published_sha256, digest_of("transport"));

  EXPECT_EQ(runtime.name, "Velmora.dll");
  // The runtime is not looked up in a release: it has an installed digest but neither a published
  // one nor a release name, and its status is no verdict on the file.
  EXPECT_EQ(runtime.status, Status::operator_build);
  EXPECT_EQ(runtime.installed_sha256, digest_of("runtime"));
  EXPECT_EQ(runtime.published_sha256, std::nullopt);
  EXPECT_EQ(runtime.release, std::nullopt);
  EXPECT_EQ(runtime.note, kOperatorNote);

  // The loader and the transport share one pass over the releases, so a checksum file is fetched
  // once, not once per file.
  EXPECT_EQ(fake_.requests_to(extras_path(extras_tag(3))).size(), 1u);
  EXPECT_TRUE(fake_.requests_to(extras_path(extras_tag(2))).empty());
  // Holds for the list and the downloads alike: requests name the launcher's version and carry no
  // credentials.
  for (const auto& request : fake_.requests()) {
    EXPECT_EQ(request.header("User-Agent"), "VelmoraLauncher/0.1.79") << request.path;
    EXPECT_FALSE(request.has_header("Authorization")) << request.path;
  }
  const auto list = fake_.requests_to(kReleaseListPath);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].query, "per_page=50");

  const auto json = report_json(report);
  // In JSON the status is written in camel case, and an absent digest stays as an explicit null.
  EXPECT_EQ(json["files"][3]["status"], "operatorBuild");
  EXPECT_TRUE(json["files"][3]["publishedSha256"].is_null());
}

TEST_F(Provenance, LauncherRowStatuses) {
  struct Case {
    const char* what;
    std::optional<Reply> reply;  // none: the route table's INSTALLED-SHA256SUMS
    // None here means the release exists without a checksum file, which is not the same as a file
    // without the right line.
    std::optional<std::string> sums;
    Status status;
    std::string note;
  };
  const std::string release = "launcher-v0.1.79";
  // A missing checksum file is a definite answer, not_published; one that can't be fetched or used
  // gives unavailable. "launcher.exe.sig" shows that names are compared whole. Dropping the first
  // digit leaves 63, so that line is skipped and reads like no line at all. The last body is one
  // byte over kChecksumBodyLimit and counts as a failed fetch.
  const std::vector<Case> cases = {
      {"upper case with an asterisk", std::nullopt,
       [] {
         std::string line = digest_of("launcher bytes");
         // toupper is undefined for negative values, hence the step through unsigned char.
         for (auto& c : line) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return line + " *launcher.exe\r\n";
       }(),
       Status::match, "Identical to the launcher.exe of the public release " + release + "."},
      {"differs", std::nullopt, sums_line("other bytes", "launcher.exe"), Status::differs,
       "Not the launcher.exe of the public release " + release +
           ": this launcher was built elsewhere or changed."},
      {"no checksum file", std::nullopt, std::nullopt, Status::not_published,
       "No public release " + release +
           " lists an installed launcher.exe (releases before 0.1.65 do not), so this launcher "
           "cannot be matched."},
      {"no launcher line", std::nullopt, sums_line("x", "launcher.exe.sig"), Status::unavailable,
       "The release's checksum file has no launcher.exe line."},
      {"63 digits", std::nullopt, digest_of("launcher bytes").substr(1) + "  launcher.exe\n",
       Status::unavailable, "The release's checksum file has no launcher.exe line."},
      {"server error", Reply::json(500, "{}"), std::nullopt, Status::unavailable,
       "Couldn't reach GitHub."},
      {"connection closed", Reply::closed(), std::nullopt, Status::unavailable,
       "Couldn't reach GitHub."},
      {"longer than the limit", Reply::json(200, std::string(kChecksumBodyLimit + 1, ' ')),
       std::nullopt, Status::unavailable, "Couldn't reach GitHub."},
  };
  // Keeps the runtime releases out of it, so the launcher's checksums are the only thing these
  // checks need to fetch.
  game_located_ = false;
  for (const auto& c : cases) {
    releases_.installed_sha256sums = c.sums;
    // Must come before check(), which makes the request this reply is meant for.
    if (c.reply) fake_.push("GET", kLauncherSumsPath, *c.reply);
    const auto row = check().files[0];
    EXPECT_EQ(row.status, c.status) << c.what;
    EXPECT_EQ(row.note, c.note) << c.what;
    // A published digest is given exactly when there was one to compare with, so a failed fetch
    // can't leave a half-filled row.
    EXPECT_EQ(row.published_sha256.has_value(),
              c.status == Status::match || c.status == Status::differs)
        << c.what;
  }
  // The last case left the release without checksums, which alone would give not_published; the
  // unreadable launcher file takes precedence.
  fs::remove(launcher_);
  const auto unreadable = check().files[0];
  EXPECT_EQ(unreadable.status, Status::missing);
  EXPECT_EQ(unreadable.note, "This launcher could not read its own file.");
}

TEST_F(Provenance, NoGameLocatedAsksForNoRelease) {
  game_located_ = false;
  const auto report = check();
  // Rows 1 and 2 are the loader and the transport. With no game folder there is no place to name,
  // so even the path is empty.
  for (std::size_t i : {1u, 2u}) {
    EXPECT_EQ(report.files[i].status, Status::missing);
    EXPECT_EQ(report.files[i].note, "Locate the game first.");
    EXPECT_EQ(report.files[i].path, std::nullopt);
  }
  // The runtime row turns to missing as well but keeps its own note, since where it is built does
  // not depend on the game being found.
  EXPECT_EQ(report.files[3].status, Status::missing);
  EXPECT_EQ(report.files[3].note, kOperatorNote);
  // With no game file to look up, even the list of releases is not requested.
  EXPECT_TRUE(fake_.requests_to(kReleaseListPath).empty());

  game_located_ = true;
  // With the folder known, each file is judged by itself: the note now speaks of this file and not
  // of the game.
  fs::remove(game_folder_ / "winmm.dll");
  const auto one_missing = check();
  EXPECT_EQ(one_missing.files[1].status, Status::missing);
  EXPECT_EQ(one_missing.files[1].note, "Not installed.");
}

TEST_F(Provenance, OnlyTheTenNewestRuntimeReleasesAreSearched) {
  // Twelve releases listed oldest first, plus drafts and tags of other forms.
  for (int minor = 1; minor <= 12; ++minor)
    releases_.releases.push_back({extras_tag(minor), false, sums_line("x", "winmm.dll")});
  // Two version parts, a suffix and another prefix make the first three tags unfit; the fourth has
  // the right form but is a draft. All four list the true loader digest, so searching one of them
  // would turn the row into a match.
  for (const char* tag :
       {"runtime-extras-v1.2", "runtime-extras-v1.2.3-rc1", "v1.2.3", "runtime-extras-v9.0.0"})
    releases_.releases.push_back(
        {tag, std::string_view(tag) == "runtime-extras-v9.0.0", sums_line("loader", "winmm.dll")});
  const auto report = check();
  // The number in the note is the count of releases searched, 10, not the 12 that exist.
  const std::string not_found =
      "No public runtime release (10 searched) has this file: it was built by the server "
      "operator before the public builds (runtime 0.2.136 and earlier), or it was changed.";
  EXPECT_EQ(report.files[1].status, Status::not_published);
  EXPECT_EQ(report.files[1].note, not_found);
  EXPECT_EQ(report.files[2].note, not_found);
  // With 12 releases the ten newest are minors 3 to 12. The list runs oldest first, so taking its
  // first ten entries would have read 1 to 10; the search has to order by version.
  for (int minor = 1; minor <= 12; ++minor)
    EXPECT_EQ(fake_.requests_to(extras_path(extras_tag(minor))).size(), minor >= 3 ? 1u : 0u)
        << minor;
  for (const char* tag :
       {"runtime-extras-v1.2", "runtime-extras-v1.2.3-rc1", "v1.2.3", "runtime-extras-v9.0.0"})
    EXPECT_TRUE(fake_.requests_to(extras_path(tag)).empty()) << tag;
}

TEST_F(Provenance, ReleasesThatCannotBeRead) {
  // Ten releases without a checksum file. Nothing could be compared, so the answer must be
  // unavailable; not_published would claim a search that did not take place.
  for (int minor = 1; minor <= 10; ++minor)
    releases_.releases.push_back({extras_tag(minor), false, std::nullopt});
  const auto all_404 = check();
  for (std::size_t i : {1u, 2u}) {
    EXPECT_EQ(all_404.files[i].status, Status::unavailable);
    EXPECT_EQ(all_404.files[i].note, "Couldn't read the public runtime releases from GitHub.");
  }
  // A 200 status is not enough: this body is a page and not the JSON list.
  fake_.push("GET", kReleaseListPath, Reply::html(200));
  EXPECT_EQ(check().files[1].note, "Couldn't read the public releases from GitHub.");
  // The reverse: "[]" is a valid list, but under status 502 it must not be read as "no releases".
  fake_.push("GET", kReleaseListPath, Reply::json(502, "[]"));
  EXPECT_EQ(check().files[2].note, "Couldn't read the public releases from GitHub.");

  // Forgets the earlier checks' requests, so the empty log below speaks for the next check only.
  fake_.clear_requests();
  const auto no_client = check(false);
  EXPECT_TRUE(fake_.requests().empty());
  // Row 3 is left out because the runtime's row needs no download.
  for (std::size_t i : {0u, 1u, 2u}) {
    EXPECT_EQ(no_client.files[i].status, Status::unavailable);
    EXPECT_EQ(no_client.files[i].note, "Couldn't reach GitHub.");
  }
}

// The release assets live on another host: the download host answers each checksum file with
// a redirect there, as the public repository's service does.
TEST_F(Provenance, ChecksumFilesReachedThroughARedirectToAnotherHost) {
  releases_.releases.push_back(
      {extras_tag(1), false,
       sums_line("loader", "winmm.dll") + sums_line("transport", "VelmoraTransport.dll")});
  // A second server with the same releases. It alone hands out the checksum text, since the
  // download host's answers for these paths are replaced by redirects.
  FakeBackend asset_host;
  asset_host.add_routes(public_release_routes(releases_));
  for (const auto& path : {kLauncherSumsPath, extras_path(extras_tag(1))}) {
    // Set before check(), which adds the ordinary routes to fake_ again; the redirect has to win
    // over them. The query is part of the new address, and requests_to compares the path without
    // it.
    fake_.set("GET", path, Reply::redirect(302, asset_host.localhost_url() + path + "?signed=1"));
  }
  const auto report = check();
  EXPECT_EQ(report.files[0].status, Status::match) << report.files[0].note;
  EXPECT_EQ(report.files[1].status, Status::match) << report.files[1].note;
  EXPECT_EQ(report.files[2].status, Status::match) << report.files[2].note;
  ASSERT_EQ(asset_host.requests_to(kLauncherSumsPath).size(), 1u);
  // The header that names the launcher has to be sent again to the second host.
  EXPECT_EQ(asset_host.requests_to(kLauncherSumsPath)[0].header("User-Agent"),
            std::string("VelmoraLauncher/") + kVersion);
  EXPECT_EQ(asset_host.requests_to(extras_path(extras_tag(1))).size(), 1u);

  // Redirects are followed a bounded number of times, and never to plain http.
  struct Case {
    const char* what;
    std::string location;
    std::size_t requests;  // to the launcher checksums on the download host
  };
  // In the loop the address redirects to itself, so the host sees the first request and one more
  // for each redirect allowed. The http target must be turned down before it is followed, which
  // leaves the single first request.
  const std::vector<Case> cases = {
      {"a loop", fake_.url() + kLauncherSumsPath, 1 + kPublicFetchRedirects},
      {"to plain http", "http://127.0.0.1:9" + kLauncherSumsPath, 1},
  };
  // Leaves the launcher's checksums as the only download.
  game_located_ = false;
  for (const auto& c : cases) {
    fake_.set("GET", kLauncherSumsPath, Reply::redirect(302, c.location));
    // The count below must cover this case alone.
    fake_.clear_requests();
    const auto row = check().files[0];
    EXPECT_EQ(row.status, Status::unavailable) << c.what;
    EXPECT_EQ(row.note, "Couldn't reach GitHub.") << c.what;
    EXPECT_EQ(fake_.requests_to(kLauncherSumsPath).size(), c.requests) << c.what;
  }
}

TEST(ProvenanceFormats, ChecksumFilesTagsAndRepositories) {
  const std::string a(64, 'a');
  const std::string upper_b(64, 'B');
  // What the parser forgives: repeated carriage returns at the end, several asterisks before the
  // name, upper-case digests. What it skips: a digest of 63 digits, one with a "g", and lines with
  // no name. "one" appears twice and the later line replaces the first, so it ends with the b
  // digest in lower case.
  const auto sums = parse_sha256sums(a + "  one\r\r\n" + upper_b + " **two\n" +
                                     std::string(63, 'c') + "  short\n" + std::string(64, 'g') +
                                     "  nothex\n" + a + "  \n" + a + "\n" + upper_b + "  one\n");
  EXPECT_EQ(sums, (std::map<std::string, std::string>{{"one", std::string(64, 'b')},
                                                      {"two", std::string(64, 'b')}}));
  // Parts may have several digits and are read as numbers, so 10 ranks above 9.
  EXPECT_EQ(parse_runtime_extras_tag("runtime-extras-v10.2.3"), (ExtrasVersion{10, 2, 3}));
  // Beyond the forms seen earlier: an empty part, a sign before a number and a trailing dot are
  // refused, so the text must match to its end.
  for (const char* tag :
       {"runtime-extras-v1.2", "runtime-extras-v1.2.3-rc1", "v1.2.3", "runtime-extras-v1..3",
        "runtime-extras-v+1.2.3", "runtime-extras-v1.2.3."})
    EXPECT_EQ(parse_runtime_extras_tag(tag), std::nullopt) << tag;
  // Letter case makes no difference between digests, but a common beginning is not enough: "abc"
  // and "abcd" differ.
  EXPECT_FALSE(hashes_differ("ABcd", "abCD"));
  EXPECT_TRUE(hashes_differ("abc", "abcd"));
  EXPECT_TRUE(valid_repository_path("velmora-games/quellmark_launcher.v2"));
  // Exactly one slash with text on both sides is needed, and neither a space nor a question mark
  // may appear, since the path becomes part of a web address.
  for (const char* bad : {"owner", "/name", "owner/", "a/b/c", "own er/name", "owner/na?me"})
    EXPECT_FALSE(valid_repository_path(bad)) << bad;
}

}  // namespace
