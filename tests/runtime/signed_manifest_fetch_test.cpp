// The signed artifact manifest asked of the official backend: the request (path, bearer token
// except on "stable"), its two failure sentences, the verified answer and the per-channel cache.
#include "runtime/signed_manifest_fetch.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/base64.hpp"
#include "testing/fake_backend/fake_backend.hpp"
#include "testing/fake_shell/fixed_folders.hpp"
#include "testing/support/temp_dir.hpp"
#include "testing/support/test_clock.hpp"
#include "tests/runtime/test_signer.hpp"

namespace ql::runtime {
namespace {

using namespace std::chrono_literals;
using testing::FakeBackend;
using testing::Reply;

// Fetches signed manifests from a fake backend, once directly and once through the cache that
// keeps one entry per channel. The fixture builds a payload, signs its exact text, wraps both in
// an envelope and serves that under the channel's path. The source under test only points at the
// fixture's clients, settings, state and clock, so moving the clock or changing the served reply
// affects the next call.
nlohmann::ordered_json fetched_payload(const std::string& channel) {
  return {{"schema", 1},
          {"manifestId", "0f8fad5b-d9cb-469f-a165-70867728950e"},
          {"sequence", 3},
          {"channel", channel},
          {"platform", "windows-x86_64"},
          {"targetChangelist", 647472},
          {"minimumLauncherVersion", "0.1.0"},
          {"issuedAt", "2025-12-01T00:00:00Z"},
          {"expiresAt", "2026-06-01T00:00:00Z"},
          {"artifacts",
           {{{"name", "VelmoraTransport.dll"},
             {"role", "TRANSPORT_MODULE"},
             {"size", 10},
             {"sha256", std::string(64, 'b')},
             {"required", true}}}},
          {"executableMemoryPolicy", {{"mode", "strict"}}}};
}

class SignedManifestFetch : public ::testing::Test {
 protected:
  SignedManifestFetch() {
    // The settings start as the production ones, so the address must be replaced before any
    // request or the tests would leave the machine.
    settings_.backend.official_url = fake_.url();
    settings_.backend.extra_ca_pem = FakeBackend::ca_pem();
    // All three ids carry the same key, so a good signature verifies whichever of them the
    // envelope names.
    settings_.runtime.manifest_keys = {{{"runtime-2026-01", signer_.public_key_base64()},
                                        {"zodud-2026-10", signer_.public_key_base64()},
                                        {"velmora-guard-2026-10", signer_.public_key_base64()}}};
  }

  // A later call for the same channel replaces the reply, which lets a test change the backend's
  // answer between two fetches.
  void serve(const std::string& channel, Reply reply) {
    fake_.set("GET", "/launcher/v1/zodud-manifests/" + channel + "/windows-x86_64",
              std::move(reply));
  }
  std::string envelope_for(const std::string& channel) const {
    // Serialized once, because the signature covers these exact bytes; encoding one text and
    // signing another would fail verification.
    const std::string payload = fetched_payload(channel).dump();
    return nlohmann::ordered_json{
        {"schema", 1},
        {"keyId", "zodud-2026-10"},
        {"payloadBase64", core::encode_base64(testing::bytes_of(payload))},
        {"signature", signer_.sign_base64(payload)}}
        .dump();
  }

  FakeBackend fake_;
  testing::TestSigner signer_;
  testing::TempDir roaming_{"ql-manifest-roaming"};
  testing::FixedFolders folders_{roaming_.path(), std::nullopt};
  // Its starting time has to lie between the payload's issuedAt and expiresAt, or the good
  // envelopes would be refused.
  testing::TestClock clock_;
  config::Settings settings_ = config::production_settings();
  backend::BackendClients clients_;
  RuntimeState state_{folders_, clock_};
  // Holds addresses of the members above, so it stays last, and the fixture must not be moved.
  SignedManifestSource source_{
      .clients = &clients_, .settings = &settings_, .state = &state_, .clock = &clock_};
};

TEST_F(SignedManifestFetch, TheTokenGoesWithEveryChannelButStable) {
  for (const std::string channel : {"stable", "beta"}) {
    SCOPED_TRACE(channel);
    serve(channel, Reply::json(200, envelope_for(channel)));
    // The token is passed for both channels; leaving it out on "stable" is the work of the fetch,
    // not of its caller.
    auto payload = fetch_signed_manifest(source_, channel, "tok-1");
    ASSERT_TRUE(payload) << payload.error();
    EXPECT_EQ(payload->channel, channel);
    const auto requests =
        fake_.requests_to("/launcher/v1/zodud-manifests/" + channel + "/windows-x86_64");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].has_header("Authorization"), channel != "stable");
    // A header that was not sent reads as an empty string, which is why the line before asks for
    // its presence separately.
    EXPECT_EQ(requests[0].header("Authorization"), channel == "stable" ? "" : "Bearer tok-1");
  }
}

TEST_F(SignedManifestFetch, NoAnswerAndErrorAnswersHaveTheirSentences) {
  // The connection closes without a reply, so there is no status to report. A reply with an error
  // status gets the other sentence, with the number added.
  serve("beta", Reply::closed());
  EXPECT_EQ(fetch_signed_manifest(source_, "beta", "t").error(),
            "Couldn't fetch the signed Zodud manifest.");
  serve("beta", Reply::json(404, "{}"));
  EXPECT_EQ(fetch_signed_manifest(source_, "beta", "t").error(),
            "No signed Zodud manifest is available. (server status 404)");
  // Status 200 alone is not success: the body still goes through the manifest's own verification,
  // and its sentence comes back unchanged.
  serve("beta", Reply::json(200, "not json"));
  EXPECT_EQ(fetch_signed_manifest(source_, "beta", "t").error(),
            "The Zodud manifest envelope was malformed.");
}

TEST_F(SignedManifestFetch, EachChannelIsCachedUntilItsEntryIs300SecondsOld) {
  serve("beta", Reply::json(200, envelope_for("beta")));
  serve("dev", Reply::json(200, envelope_for("dev")));
  ASSERT_TRUE(signed_manifest_for_channel(source_, "beta", "t"));
  // Stored between two uses of beta. If the channels shared one entry, this would push beta out
  // and the count below would be 2.
  ASSERT_TRUE(signed_manifest_for_channel(source_, "dev", "t"));
  clock_.advance(299s);
  ASSERT_TRUE(signed_manifest_for_channel(source_, "beta", "t"));
  EXPECT_EQ(fake_.requests_to("/launcher/v1/zodud-manifests/beta/windows-x86_64").size(), 1u);
  // Now beta is exactly 300 seconds old, which is already too old. The use at 299 seconds did not
  // renew its age, or no second request would follow.
  clock_.advance(1s);
  serve("beta", Reply::json(503, "{}"));
  // A failed refresh reports its error; the old payload is not handed out in its place.
  EXPECT_EQ(signed_manifest_for_channel(source_, "beta", "t").error(),
            "No signed Zodud manifest is available. (server status 503)");
  EXPECT_EQ(fake_.requests_to("/launcher/v1/zodud-manifests/beta/windows-x86_64").size(), 2u);
}

}  // namespace
}  // namespace ql::runtime
