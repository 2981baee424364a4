// Host presence: the report's JSON, the processor load, the snapshot rows, host offer ids, and
// presence cycles and host offer answers against the fake backend over HTTPS.
#include "coop/presence.hpp"

#include <gmock/gmock.h>

#include <cmath>
#include <limits>
#include <thread>

#include <nlohmann/json.hpp>

#include "backend/error_answer.hpp"
#include "tests/coop/control_fixture.hpp"

namespace ql::coop {
namespace {

using ::ql::testing::Reply;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// 36 characters of hex digits and hyphens, so it passes is_host_offer_id and can stand in the
// request path.
constexpr const char* kPresenceOfferId = "0f8c2a9e-1d2b-4c3d-8e4f-a5b6c7d8e9f0";

TEST(PresenceRecords, TheReportKeepsTheBackendsKeyOrderAndWritesNullForNonFiniteNumbers) {
  // Only the processor load is non-finite at first. The round trip of 12.5 must appear twice in
  // the text, once as backendRttMs and once as worstPeerRttMs.
  HostPresenceReport report{.preflight_only = true,
                            .observed_at = "2025-12-14T08:13:20.000Z",
                            .free_physical_memory_mib = 1,
                            .commit_headroom_mib = 2,
                            .logical_cpu_count = 3,
                            .cpu_load_percent = std::numeric_limits<double>::quiet_NaN(),
                            .power_saver = false,
                            .runtime_supported = true,
                            .transport_ready = true,
                            .peer_id = "42",
                            .backend_rtt_ms = 12.5,
                            .artifacts = {"a", "b", "c", "d", "e", "f"},
                            .realm_host_sessions = 2};
  // Compared as raw text because parsing into nlohmann::json sorts the keys and would hide a
  // change in their order.
  EXPECT_EQ(write_presence_report(report),
            R"({"preflightOnly":true,"consentToHost":true,"observedAt":"2025-12-14T08:13:20.000Z",)"
            R"("freePhysicalMemoryMiB":1,"commitHeadroomMiB":2,"logicalCpuCount":3,)"
            R"("cpuLoadPercent":null,"powerSaver":false,"runtimeSupported":true,)"
            R"("transportReady":true,"peerId":"42","backendRttMs":12.5,"worstPeerRttMs":12.5,)"
            R"("jitterMs":0.0,"packetLossPercent":0.0,"artifacts":{"gameExe":"a",)"
            R"("internalServer":"b","winmmProxy":"c","transportModule":"d",)"
            R"("transportRuntime":"e","admissionPublicKey":"f"},"launcherVersion":"0.1.79",)"
            R"("realmHostSessions":2})");
  // A missing peer id drops its key altogether, while a number that JSON cannot express keeps its
  // key with null. The infinite round trip shows in both fields fed by it.
  report.peer_id.reset();
  report.backend_rtt_ms = std::numeric_limits<double>::infinity();
  const auto j = nlohmann::json::parse(write_presence_report(report));
  EXPECT_FALSE(j.contains("peerId"));
  EXPECT_TRUE(j["backendRttMs"].is_null());
  EXPECT_TRUE(j["worstPeerRttMs"].is_null());
  EXPECT_EQ(zero_artifact_hashes().admission_public_key, std::string(64, '0'));
}

TEST(PresenceRecords, ProcessorLoadSnapshotRowsOfferIdsAndRealmSessions) {
  using platform::ProcessorTimes;
  // The first number counts idle time and is part of the sum of the other two. In the first row
  // the sum is 1000 and idle is 300, so the load is 700 of 1000, or 70. A sum of zero answers 100.
  // In the last row the sum would wrap round to 4 if it did not saturate.
  const struct {
    ProcessorTimes before, after;
    double load;
  } loads[] = {
      {{0, 0, 0}, {300, 400, 600}, 70.0},
      {{100, 100, 100}, {100, 100, 100}, 100.0},  // no time passed
      {{500, 500, 500}, {400, 400, 400}, 100.0},  // clocks that went back floor at 0
      {{0, 0, 0}, {900, 800, 0}, 0.0},            // more idle than total
      {{0, 0, 0}, {0, std::numeric_limits<std::uint64_t>::max(), 5}, 100.0},  // saturates
  };
  for (const auto& c : loads) EXPECT_DOUBLE_EQ(cpu_load_percent(c.before, c.after), c.load);

  // Ready needs all three: a loaded module, a peer id and working networking. Without the module
  // the row is idle even if networking claims to be ready. A known peer id is shown while still
  // starting, and the time stays empty because this function has no clock.
  const struct {
    TransportReadiness status;
    PresenceSnapshot row;
  } rows[] = {
      {{false, std::nullopt, true}, {false, std::string(kTransportIdleDetail), "", ""}},
      {{true, std::nullopt, true}, {false, std::string(kTransportStartingDetail), "", ""}},
      {{true, 7, false}, {false, std::string(kTransportStartingDetail), "7", ""}},
      {{true, 18446744073709551615ull, true},
       {true, std::string(kTransportReadyDetail), "18446744073709551615", ""}},
  };
  for (const auto& c : rows) EXPECT_EQ(transport_snapshot_row(c.status), c.row);

  // The check wants 36 characters, each a hex digit of either case or a hyphen, wherever the
  // hyphens stand, so 36 hyphens pass. The refused ones have 35 characters, 37 characters, and a
  // g.
  EXPECT_TRUE(is_host_offer_id("0f8c2a9e-1d2b-4c3d-8e4f-a5b6c7d8e9f0"));
  EXPECT_TRUE(is_host_offer_id("------------------------------------"));
  EXPECT_TRUE(is_host_offer_id("ABCDEF0123456789abcdef0123456789ABCD"));
  EXPECT_FALSE(is_host_offer_id("0f8c2a9e-1d2b-4c3d-8e4f-a5b6c7d8e9f"));
  EXPECT_FALSE(is_host_offer_id("0f8c2a9e-1d2b-4c3d-8e4f-a5b6c7d8e9f00"));
  EXPECT_FALSE(is_host_offer_id("0f8c2a9e-1d2b-4c3d-8e4f-a5b6c7d8e9fg"));

  // A hosted hub counts by its kind, and a hosted hunt only when marked as a realm session. The
  // unmarked hunt and the joined hub are left out, which gives 2.
  std::vector<HostedSessionView> hosted(4);
  hosted[0].session_kind = SessionKind::hosted_realm_hub;
  hosted[1].session_kind = SessionKind::hosted_hunt;
  hosted[1].realm_session = true;
  hosted[2].session_kind = SessionKind::hosted_hunt;
  hosted[3].session_kind = SessionKind::joined_realm_hub;
  EXPECT_EQ(count_realm_host_sessions(hosted), 2u);
}

class PresenceCycle : public ControlChannelFixture {
 protected:
  // The result is an expected holding a bool. Used as a condition it tells only whether the cycle
  // gave an answer, so tests that need the answer false compare with false instead of using
  // EXPECT_FALSE.
  std::expected<bool, std::string> cycle() {
    auto token = sessions_token();
    return report_p2p_presence(presence_env(), token);
  }
  // EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
  // returns a string; value_or keeps a failed lookup from being dereferenced.
  std::string sessions_token() {
    auto token = RealmHostFixture::sessions.get_access_token(backend::BackendTarget::official());
    EXPECT_TRUE(token);
    return token.value_or("");
  }
  std::vector<nlohmann::json> reports() const {
    std::vector<nlohmann::json> out;
    for (const auto& body : control.presence_reports()) out.push_back(nlohmann::json::parse(body));
    return out;
  }
};

TEST_F(PresenceCycle, WithCoopOffReportsZerosOnceAndLeavesTheSnapshotAlone) {
  coop_on = false;
  EXPECT_EQ(cycle(), false);
  const auto sent = reports();
  // With co-op off one report is sent, not the two of a full cycle, and it is not marked as
  // preflight.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["preflightOnly"], false);
  EXPECT_EQ(sent[0]["runtimeSupported"], false);
  for (const auto& [key, digest] : sent[0]["artifacts"].items()) {
    EXPECT_EQ(digest, std::string(64, '0')) << key;
  }
  EXPECT_FALSE(presence.snapshot().lock()->has_value());
  // The status probe went first, without a token.
  const auto probes = fake.requests_to("/launcher/v1/status");
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_FALSE(probes[0].has_header("Authorization"));
}

TEST_F(PresenceCycle, TheSecondReportCarriesTheTransportsStateAndTheSnapshotKeepsIt) {
  peer.set({.loaded = false, .peer_id = std::nullopt, .networking_ready = false});
  EXPECT_EQ(cycle(), false);
  auto sent = reports();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1]["transportReady"], false);
  EXPECT_FALSE(sent[1].contains("peerId"));
  // The first star reaches the guarded optional and the second its value. The snapshot is copied,
  // so the lock is held for this statement only and the next cycle can store a new one.
  auto snapshot = **presence.snapshot().lock();
  EXPECT_EQ(snapshot.detail, kTransportIdleDetail);
  EXPECT_EQ(snapshot.checked_at, "2025-12-14T08:13:20.200Z");

  // The backend withdraws its verification in the second answer: the snapshot is already kept.
  peer.set({.loaded = true, .peer_id = 5, .networking_ready = false});
  // Queued replies are used up in order, one for each request. This one accepts the files, so the
  // cycle goes on to its second report, and the next one withdraws that acceptance.
  fake.push("POST", std::string(::ql::testing::kFakeHostPresencePath),
            Reply::json(200, R"({"artifactsVerified": true, "zodudVerified": false})"));
  fake.push("POST", std::string(::ql::testing::kFakeHostPresencePath),
            Reply::json(200, R"({"artifactsVerified": false})"));
  EXPECT_EQ(cycle(), std::unexpected(std::string(kPresencePolicyChanged)));
  snapshot = **presence.snapshot().lock();
  EXPECT_EQ(snapshot.detail, kTransportStartingDetail);
  EXPECT_EQ(snapshot.peer_id, "5");

  // Files the backend does not accept: one report, and the snapshot stays as it was.
  control.set_artifacts_verified(false);
  // Forgets the requests of the earlier cycles, so the count below covers only this one.
  fake.clear_requests();
  EXPECT_EQ(cycle(), false);
  EXPECT_EQ(fake.requests_to(::ql::testing::kFakeHostPresencePath).size(), 1u);
  EXPECT_EQ((**presence.snapshot().lock()).peer_id, "5");
}

TEST_F(PresenceCycle, PublishingFailuresBecomeTheirSentences) {
  const std::string deactivated =
      R"({"error": {"code": "ACCOUNT_DEACTIVATED", "scheduledFor": "2026-03-05T10:00:00Z"}})";
  // A deactivated account gets the notice read from the reply's own body instead of the general
  // sentence with the status. A 200 answer is still malformed if it is not JSON or lacks
  // artifactsVerified.
  const struct {
    const char* name;
    Reply reply;
    std::string sentence;
  } cases[] = {
      {"server_error", Reply::error(500, "INTERNAL"), "P2P presence rejected (500)"},
      {"deactivated", Reply::json(403, deactivated),
       backend::read_deactivation_notice(deactivated).value_or("none")},
      {"not_json", Reply::json(200, "<html>"), std::string(kPresenceMalformed)},
      {"no_verified_flag", Reply::json(200, R"({"zodudVerified": true})"),
       std::string(kPresenceMalformed)},
      {"no_answer", Reply::closed(), std::string(kPresenceUnpublished)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.push("POST", std::string(::ql::testing::kFakeHostPresencePath), c.reply);
    // A connection closed on reuse is tried once more by the client: it closes again.
    if (c.reply.close_connection) {
      fake.push("POST", std::string(::ql::testing::kFakeHostPresencePath), c.reply);
    }
    EXPECT_EQ(cycle(), std::unexpected(c.sentence));
  }
  // Each failure met the first report of its cycle, before the point where a snapshot is stored.
  EXPECT_FALSE(presence.snapshot().lock()->has_value());
}

TEST_F(PresenceCycle, WhileTheGameRunsMemoryComesFromItsWorldReadyReading) {
  // A game is running but has left no reading yet, so this cycle must report 0 and 0 and not the
  // machine's own figures.
  launched_game = 4242;
  EXPECT_TRUE(cycle());
  {
    // The block releases the lock before the next cycle, which has to read this same sample.
    auto sample = presence.world_ready_sample().lock();
    *sample = {.present = true,
               .free_physical_memory_mib = 900,
               .game_pid = 4242,
               .commit_headroom_mib = 1800};
  }
  EXPECT_TRUE(cycle());
  launched_game = 4243;  // the reading of an earlier game does not count
  EXPECT_TRUE(cycle());
  launched_game = 0;
  EXPECT_TRUE(cycle());
  std::vector<std::pair<std::uint64_t, std::uint64_t>> memory;
  for (const auto& report : reports()) {
    // Each cycle sends one preflight report, so the filter leaves one pair of memory figures for
    // each of the four cycles, in order.
    if (report["preflightOnly"] == true) {
      memory.emplace_back(report["freePhysicalMemoryMiB"], report["commitHeadroomMiB"]);
    }
  }
  EXPECT_THAT(memory, ElementsAre(std::pair<std::uint64_t, std::uint64_t>{0, 0},
                                  std::pair<std::uint64_t, std::uint64_t>{900, 1800},
                                  std::pair<std::uint64_t, std::uint64_t>{0, 0},
                                  std::pair<std::uint64_t, std::uint64_t>{16384, 24576}));
}

TEST_F(PresenceCycle, TheFileHashCacheSparesRereadingTheSixCoopFiles) {
  ASSERT_TRUE(cycle());
  const std::string first = reports()[0]["artifacts"]["transportModule"];

  // The module's bytes change behind the cache's back while its size and times stay: only a
  // reread would notice.
  const auto module = game_folder / "transport.dll";
  // Taken before the write, which would move it, so that it can be put back afterwards.
  const auto written = std::filesystem::last_write_time(module);
  const auto size = std::filesystem::file_size(module);
  {
    std::fstream out(module, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(0);
    out << 'X';
  }
  std::filesystem::last_write_time(module, written);
  ASSERT_EQ(std::filesystem::file_size(module), size);

  ASSERT_TRUE(cycle());
  const auto all = reports();
  // A cycle sends two reports, so index 2 is the first report of the second cycle. Equal digests
  // despite the changed byte show that they came from the cache.
  EXPECT_EQ(all[2]["artifacts"], all[0]["artifacts"]);

  // A cache of its own reads the files and sees the change.
  install::InstallState fresh;
  HostRuntimeEnv runtime = runtime_env();
  // An empty install state has no digest to answer from, so the files must be read. The executable
  // was not touched and still gives the old digest, which pins the difference on the module.
  runtime.install = &fresh;
  const auto reread = hash_coop_files(runtime);
  ASSERT_TRUE(reread);
  EXPECT_NE(reread->transport_module, first);
  EXPECT_EQ(reread->game_exe, all[0]["artifacts"]["gameExe"]);
}

TEST_F(PresenceCycle, TwoCyclesStartedAtOnceRunOneAfterTheOther) {
  // Holds the first cycle open for 300 ms so that the second starts meanwhile. If cycles could
  // overlap, the second probe would land before the first cycle's reports.
  fake.push("GET", "/launcher/v1/status", Reply::delayed(std::chrono::milliseconds(300)));
  const std::string token = sessions_token();
  const PresenceEnv env = presence_env();
  std::jthread other([&] { (void)report_p2p_presence(env, token); });
  (void)report_p2p_presence(env, token);
  // The other cycle must be finished before the requests are read. Either thread may go first; the
  // expected order is the same both ways.
  other.join();
  std::vector<std::string> order;
  for (const auto& request : fake.requests()) {
    if (request.path == "/launcher/v1/status") order.push_back("status");
    if (request.path == ::ql::testing::kFakeHostPresencePath) order.push_back("report");
  }
  EXPECT_THAT(order, ElementsAre("status", "report", "report", "status", "report", "report"));
}

TEST_F(PresenceCycle, HostOfferAnswersAndTheirFailures) {
  const std::string token = sessions_token();
  fake.clear_requests();
  // The id becomes part of the request path, so an empty, short or path-like one must be refused
  // before anything is sent. The empty request list below proves it.
  for (const char* bad : {"", "0f8c2a9e-1d2b-4c3d-8e4f-a5b6c7d8e9f", "../../../launcher/v1/x"}) {
    EXPECT_EQ(answer_host_offer(app, token, bad, true, "AUTOMATIC_SELECTION"),
              std::unexpected(HostOfferFailure{std::string(kInvalidHostOffer), false}));
  }
  EXPECT_TRUE(fake.requests().empty());

  EXPECT_TRUE(answer_host_offer(app, token, kPresenceOfferId, false, std::nullopt));
  ASSERT_EQ(control.offer_answers().size(), 1u);
  // A missing reason is written as null and its key is kept.
  EXPECT_EQ(control.offer_answers()[0].body, R"({"accept":false,"reason":null})");

  const std::string respond =
      std::string("/launcher/v1/p2p/host-offers/") + kPresenceOfferId + "/respond";
  const std::string deactivated = R"({"error": {"code": "ACCOUNT_DEACTIVATED"}})";
  // The flag beside the sentence is true for 503, 429 and a closed connection, and false for 409
  // and a deactivated account.
  const struct {
    Reply reply;
    HostOfferFailure failure;
  } cases[] = {
      {Reply::error(409, "OFFER_EXPIRED"), {"The host offer response was rejected (409)", false}},
      {Reply::error(503, "UNAVAILABLE"), {"The host offer response was rejected (503)", true}},
      {Reply::error(429, "SLOW_DOWN"), {"The host offer response was rejected (429)", true}},
      {Reply::json(403, deactivated),
       {backend::read_deactivation_notice(deactivated).value_or("none"), false}},
      {Reply::closed(), {std::string(kHostOfferUnanswered), true}},
  };
  for (const auto& c : cases) {
    fake.push("POST", respond, c.reply);
    EXPECT_EQ(answer_host_offer(app, token, kPresenceOfferId, true, "AUTOMATIC_SELECTION"),
              std::unexpected(c.failure));
  }
}

TEST_F(PresenceCycle, StoringASnapshotStampsItWithTheClock) {
  // The clock starts at 08:13:20.000, so 1234 ms later the stamp must read 08:13:21.234.
  clock.advance(std::chrono::milliseconds(1234));
  const auto stored = store_presence_snapshot(presence, clock, true, "9", "d");
  EXPECT_EQ(stored, (PresenceSnapshot{true, "d", "9", "2025-12-14T08:13:21.234Z"}));
  EXPECT_EQ(presence.presence_snapshot(), stored);
  // The status object reads the same presence state, so it must show the snapshot just stored; the
  // switch comes from the callback.
  const CoopHostStatus status(presence, [] { return true; });
  EXPECT_EQ(status.presence_snapshot(), stored);
  EXPECT_TRUE(status.coop_switch_on());
}

}  // namespace
}  // namespace ql::coop
