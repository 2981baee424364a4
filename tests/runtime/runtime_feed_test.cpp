// The runtime feed request and the runtime file download against the fake backend: statuses,
// the bearer token, the diagnostic lines, and redirects that never leave the request's origin.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/runtime_feed.hpp"
#include "testing/fake_backend/fake_backend.hpp"

namespace {

using namespace ql::runtime;
using ql::testing::FakeBackend;
using ql::testing::Reply;

// The path ends in channel "beta" and one fixed platform. The tests ask for "beta", so replies set
// here are found only if the client builds exactly this path.
constexpr char kFeedPath[] = "/launcher/v1/runtime/beta/windows-x86_64";
// The digest and signature here are short placeholders, yet the published case expects success:
// fetching parses the manifest, and comparing it with real file bytes is left to the install.
const std::string kManifest =
    R"({"version":"2.0.0","targetChangelist":647472,"size":3,"sha256":"ab","signature":"c2ln","url":"https://h/v"})";

// Each test gets its own fake server and diagnostic stream. Both are declared before client_,
// which points at the stream and holds the server's address, so they outlive it.
class RuntimeFeed : public ::testing::Test {
 protected:
  RuntimeFeed() {
    client_.official_url = fake_.url();
    client_.extra_ca_pem = FakeBackend::ca_pem();
    client_.diagnostics = &diagnostics_;
  }
  FakeBackend fake_;
  std::ostringstream diagnostics_;
  RuntimeFeedClient client_;
};

TEST_F(RuntimeFeed, AnswersByStatus) {
  using Kind = RuntimeFeedOutcome::Kind;
  // A row with a kind expects a successful outcome. A row without one expects an error whose
  // sentence is for the user, while the diagnostic holds the status and address.
  struct Case {
    const char* what;
    Reply reply;
    std::optional<std::string> token;
    std::optional<Kind> kind;  // none: the sentence
    std::string sentence;
    std::string diagnostic;
  };
  // The two 401 rows differ only in the token: with one, the answer is the outcome unauthorized
  // and nothing is logged; without one, it counts as an outage like 503. Code 599 has no standard
  // reason phrase, which fixes the placeholder text in the log.
  const std::vector<Case> cases = {
      {"published", Reply::json(200, kManifest), "tok", Kind::published, "", ""},
      {"404", Reply::json(404, "{}"), std::nullopt, Kind::not_published, "", ""},
      {"204", Reply::json(204, ""), "tok", Kind::not_published, "", ""},
      {"401 with a token", Reply::json(401, "{}"), "tok", Kind::unauthorized, "", ""},
      {"401 without a token", Reply::json(401, "{}"), std::nullopt, std::nullopt,
       "The update server is temporarily unavailable. Try again later.",
       "[runtime update] server returned 401 Unauthorized for " + fake_.url() + kFeedPath + "\n"},
      {"503", Reply::json(503, "{}"), "tok", std::nullopt,
       "The update server is temporarily unavailable. Try again later.",
       "[runtime update] server returned 503 Service Unavailable for " + fake_.url() + kFeedPath +
           "\n"},
      {"599", Reply::json(599, "{}"), "tok", std::nullopt,
       "The update server is temporarily unavailable. Try again later.",
       "[runtime update] server returned 599 <unknown status code> for " + fake_.url() + kFeedPath +
           "\n"},
      {"not a manifest", Reply::html(200), "tok", std::nullopt,
       "Couldn't read the update manifest. Try again later.",
       "[runtime update] manifest parse failed: the body is not one well-formed JSON value\n"},
  };
  for (const auto& c : cases) {
    fake_.set("GET", kFeedPath, c.reply);
    // All rows share one fixture, so requests and diagnostics are emptied first. Otherwise the
    // count of exactly one request and the exact log text would include earlier rows.
    fake_.clear_requests();
    diagnostics_.str("");
    const auto outcome = fetch_runtime_manifest(client_, "beta", c.token);
    if (c.kind) {
      ASSERT_TRUE(outcome) << c.what << ": " << outcome.error();
      EXPECT_EQ(outcome->kind, *c.kind) << c.what;
      // A manifest may accompany published only; not_published and unauthorized are successes that
      // carry none.
      EXPECT_EQ(outcome->manifest.has_value(), *c.kind == Kind::published) << c.what;
    } else {
      ASSERT_FALSE(outcome) << c.what;
      EXPECT_EQ(outcome.error(), c.sentence) << c.what;
    }
    EXPECT_EQ(diagnostics_.str(), c.diagnostic) << c.what;
    const auto requests = fake_.requests_to(kFeedPath);
    ASSERT_EQ(requests.size(), 1u) << c.what;
    EXPECT_EQ(requests[0].header("Authorization"), c.token ? "Bearer " + *c.token : "") << c.what;
  }
  // The rows above succeed with "beta", so the capital B alone makes this channel invalid.
  EXPECT_EQ(fetch_runtime_manifest(client_, "Beta", std::nullopt).error(),
            "Invalid runtime update channel.");
}

TEST_F(RuntimeFeed, DownloadsFollowRedirectsOnlyWithinTheirOrigin) {
  fake_.set("GET", "/files/Velmora.dll", Reply::json(200, "main bytes"));
  fake_.set("GET", "/files/moved", Reply::redirect(302, fake_.url() + "/files/Velmora.dll"));
  // The target differs from the request's origin by host name only and still reaches this fake
  // server. A wrongly followed redirect would therefore show up in its request list.
  fake_.set("GET", "/files/elsewhere",
            Reply::redirect(302, fake_.localhost_url() + "/files/Velmora.dll"));
  fake_.set("GET", "/files/broken", Reply::json(500, "{}"));

  // The last argument is the announced size: "main bytes" is exactly 10 bytes. A null extra means
  // the main file, whose diagnostics carry no file name.
  auto bytes = download_runtime_file(client_, fake_.url() + "/files/moved", "tok", nullptr, 10);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "main bytes");

  // The download above did reach /files/Velmora.dll through its redirect, so the list must be
  // emptied before the check that nobody asks for that file.
  fake_.clear_requests();
  const ExtraFile extra{"winmm.dll", 1, "ab", "c2ln", ""};
  EXPECT_EQ(
      download_runtime_file(client_, fake_.url() + "/files/elsewhere", "tok", &extra, 1).error(),
      "Runtime download failed. Check your connection.");
  EXPECT_TRUE(fake_.requests_to("/files/Velmora.dll").empty()) << "the redirect was followed";
  EXPECT_EQ(diagnostics_.str(), "[runtime update] download of winmm.dll returned 302 Found\n");

  diagnostics_.str("");
  EXPECT_EQ(download_runtime_file(client_, fake_.url() + "/files/broken", std::nullopt, nullptr, 2)
                .error(),
            "Runtime download failed. Check your connection.");
  EXPECT_EQ(diagnostics_.str(), "[runtime update] download returned 500 Internal Server Error\n");
  // Without a token the header must be absent altogether, not sent with an empty value.
  EXPECT_FALSE(fake_.requests_to("/files/broken")[0].has_header("Authorization"));
}

// Each limit bounds the whole request, not each of its phases: a late answer whose body then
// stalls fails once the limit has passed since the request began.
TEST_F(RuntimeFeed, TimeLimitsCoverTheWholeRequest) {
  using std::chrono::milliseconds;
  Reply late_and_stalled = Reply::stalled(200, kManifest);
  // Headers come at 3.0 s, inside the 3.5 s limit, so the stalled body must be cut about 0.5 s
  // later. The 5.5 s bound leaves 2 s for a slow machine and still lies below the per-phase total.
  late_and_stalled.delay = milliseconds(3000);
  fake_.set("GET", kFeedPath, late_and_stalled);
  fake_.set("GET", "/files/Velmora.dll", late_and_stalled);
  client_.manifest_timeout = milliseconds(3500);
  client_.download_timeout = milliseconds(3500);
  const auto elapsed = [](auto&& call) {
    const auto began = std::chrono::steady_clock::now();
    call();
    return std::chrono::steady_clock::now() - began;
  };
  // Per phase, the header wait and the body wait would add up to 6.5 s.
  EXPECT_LT(elapsed([&] { EXPECT_FALSE(fetch_runtime_manifest(client_, "beta", std::nullopt)); }),
            milliseconds(5500));
  EXPECT_LT(elapsed([&] {
              EXPECT_FALSE(download_runtime_file(client_, fake_.url() + "/files/Velmora.dll",
                                                 std::nullopt, nullptr, 1024));
            }),
            milliseconds(5500));
}

// A file announced as 32 bytes but served far larger is refused without being held whole:
// reading stops one byte past the announced size.
TEST_F(RuntimeFeed, AFileServedLargerThanAnnouncedIsCutAndRefused) {
  // The 8 MiB reply also stalls, so a client that waited for its end would run into the time limit
  // and log something other than the size line.
  fake_.set("GET", "/files/huge", Reply::stalled(200, std::string(8 * 1024 * 1024, 'x')));
  const ExtraFile extra{"winmm.dll", 32, "ab", "c2ln", ""};
  EXPECT_EQ(download_runtime_file(client_, fake_.url() + "/files/huge", "tok", &extra, 32).error(),
            "Runtime download failed. Check your connection.");
  EXPECT_EQ(diagnostics_.str(),
            "[runtime update] download of winmm.dll is larger than the announced 32 bytes\n");
  // The boundary case: 32 bytes against 32 announced must pass. The digest "ab" does not match
  // these bytes, so the download checks size only and leaves verification to its caller.
  fake_.set("GET", "/files/exact", Reply::json(200, std::string(32, 'y')));
  auto exact = download_runtime_file(client_, fake_.url() + "/files/exact", "tok", &extra, 32);
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact->size(), 32u);
}

}  // namespace
