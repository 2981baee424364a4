// The control loop against the fake backend's control queue over HTTPS, with a test clock that
// every pause moves on: messages carried out, acknowledged and recorded in order; presence every
// 20 seconds; host offers; observations; and the pauses after failures.
#include "coop/control_loop.hpp"

#include <gmock/gmock.h>

#include <nlohmann/json.hpp>

#include "tests/coop/control_fixture.hpp"

namespace ql::coop {
namespace {

using ::ql::testing::Fault;
using ::ql::testing::Reply;
using ::testing::Contains;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Ge;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Le;
using ::testing::Not;

constexpr const char* kOfferA = "0f8c2a9e-1d2b-4c3d-8e4f-a5b6c7d8e9f0";
constexpr const char* kOfferB = "ABCDEF01-2345-6789-abcd-ef0123456789";

nlohmann::json parsed(const std::string& body) {
  return nlohmann::json::parse(body);
}

class ControlLoop : public ControlChannelFixture {};

TEST_F(ControlLoop, CarriesOutAcknowledgesAndRecordsMessagesInOrder) {
  // A damaged cursor file reads as 0.
  std::filesystem::create_directories(settings_file().parent_path());
  std::ofstream(settings_file()) << "{\"controlCursor\": ";
  control.push_message("m3", 3, "HUNT_BOOTSTRAP", "{}", "hunt-1", 11);
  control.push_message("m7", 7, "SOMETHING_NEW", R"({"x": 1})");
  control.push_message("m5", 5, "FENCE_NOW", R"({"notice": "HOST_LEFT"})", "hunt-2", 22);
  control.push_message("m8", 8, "ICE_SIGNAL",
                       R"({"fromAccountId": "acc-9", "kind": "offer", "data": "v=0"})", "hunt-1",
                       11);
  control.push_message("m9", 9, "REALM_SESSION_LEAVE", R"({"reason": "KICKED"})", "hub-1", 3);
  start_loop();

  ASSERT_TRUE(eventually([&] { return control.acks().size() == 5; }));
  EXPECT_THAT(control.acks(), ElementsAre("m3", "m7", "m5", "m8", "m9"));
  ASSERT_TRUE(eventually([&] { return control.polls().size() >= 2; }));
  stop_loop();

  // The first cycle reported presence before it polled, from cursor 0; later polls go on from the
  // highest sequence, which the out-of-order 5 did not lower.
  const auto requests = fake.requests();
  const auto first_presence = std::find_if(requests.begin(), requests.end(), [](const auto& r) {
    return r.path == ::ql::testing::kFakeHostPresencePath;
  });
  const auto first_poll = std::find_if(requests.begin(), requests.end(), [](const auto& r) {
    return r.path == ::ql::testing::kControlPollPath;
  });
  ASSERT_NE(first_presence, requests.end());
  EXPECT_LT(first_presence - requests.begin(), first_poll - requests.begin());
  EXPECT_EQ(control.polls().front(), 0u);
  EXPECT_EQ(control.polls()[1], 9u);
  EXPECT_EQ(stored_settings(), "{\n  \"controlCursor\": 9\n}");
  EXPECT_FALSE(std::filesystem::exists(settings_file().parent_path() / kHostSettingsTempFile));

  EXPECT_THAT(sessions.recorded(),
              ElementsAre("bootstrap hunt-1", "stop hunt-2 22",
                          "host lost backend FENCE_NOW session=hunt-2",
                          "signal hunt-1 11 acc-9 offer v=0", "notice KICKED", "stop hub-1 3"));
  EXPECT_THAT(log_lines(), Contains("realm session left session=hub-1 reason=KICKED"));
  // Every request carried the player's official bearer token.
  for (const auto& request : fake.requests()) {
    if (request.path.starts_with("/launcher/v1/p2p/")) {
      EXPECT_THAT(request.header("Authorization"), HasSubstr("Bearer ")) << request.path;
    }
  }
  EXPECT_THAT(log_lines(), Contains("p2p control loop stopped (launcher exit)"));
}

TEST_F(ControlLoop, ReportsPresenceEveryTwentySecondsWithThisPcsFigures) {
  // Each poll stands for a long poll that the backend held for 5 seconds.
  control.on_poll([this] { clock.advance(std::chrono::seconds(5)); });
  start_loop();
  // Three cycles, each a first and a second report.
  ASSERT_TRUE(eventually([&] { return control.presence_reports().size() >= 6; }));
  stop_loop();

  const auto reports = control.presence_reports();
  const auto first = parsed(reports[0]);
  const auto second = parsed(reports[1]);
  EXPECT_EQ(first["preflightOnly"], true);
  EXPECT_EQ(first["transportReady"], false);
  EXPECT_FALSE(first.contains("peerId"));
  EXPECT_EQ(first["freePhysicalMemoryMiB"], 16384);
  EXPECT_EQ(first["commitHeadroomMiB"], 24576);
  EXPECT_EQ(first["logicalCpuCount"], 8);
  EXPECT_DOUBLE_EQ(first["cpuLoadPercent"].get<double>(), 25.0);
  EXPECT_EQ(first["powerSaver"], true);
  EXPECT_EQ(first["runtimeSupported"], true);
  EXPECT_EQ(first["launcherVersion"], "0.1.79");
  EXPECT_EQ(first["artifacts"]["gameExe"].get<std::string>().size(), 64u);
  EXPECT_NE(first["artifacts"]["gameExe"], std::string(64, '0'));
  EXPECT_EQ(second["preflightOnly"], false);
  EXPECT_EQ(second["transportReady"], true);
  EXPECT_EQ(second["peerId"], "76561198000000042");
  EXPECT_EQ(second["artifacts"], first["artifacts"]);

  // One cycle every 20 seconds of the clock: the cycles' times are 20 s apart.
  EXPECT_EQ(parsed(reports[0])["observedAt"], "2025-12-14T08:13:20.200Z");
  EXPECT_EQ(parsed(reports[2])["observedAt"], "2025-12-14T08:13:40.400Z");
  EXPECT_EQ(parsed(reports[4])["observedAt"], "2025-12-14T08:14:00.600Z");

  const auto snapshot = **presence.snapshot().lock();
  EXPECT_TRUE(snapshot.ready);
  EXPECT_EQ(snapshot.detail, kTransportReadyDetail);
}

TEST_F(ControlLoop, AnswersHostOffersAndSaysWhenBusy) {
  control.push_message("o1", 1, "HOST_OFFERED", std::string(R"({"offerId": ")") + kOfferA + "\"}");
  start_loop();
  ASSERT_TRUE(eventually([&] { return control.acks().size() == 1; }));
  sessions.set_busy("HOST_BUSY");
  control.push_message("o2", 2, "HOST_OFFERED", std::string(R"({"offerId": ")") + kOfferB + "\"}");
  // Offers that can never be answered are acknowledged, not answered and not offered again.
  control.push_message("o3", 3, "HOST_OFFERED", R"({"offerId": 42})");
  control.push_message("o4", 4, "HOST_OFFERED", R"({"offerId": "not-an-offer"})");
  control.push_message("o5", 5, "HOST_OFFERED", "{}");
  ASSERT_TRUE(eventually([&] { return control.acks().size() == 5; }));
  stop_loop();

  const auto answers = control.offer_answers();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].id, kOfferA);
  EXPECT_EQ(answers[0].body, R"({"accept":true,"reason":"AUTOMATIC_SELECTION"})");
  EXPECT_EQ(answers[1].id, kOfferB);
  EXPECT_EQ(answers[1].body, R"({"accept":false,"reason":"HOST_BUSY"})");
  EXPECT_THAT(control.acks(), ElementsAre("o1", "o2", "o3", "o4", "o5"));
  EXPECT_EQ(control.queued(), 0u);
  EXPECT_THAT(log_lines(), Contains("host offer passed over: no valid offer id message=o4"));
}

TEST_F(ControlLoop, RetriesAHostOfferThatFailedForAPassingReasonAFewTimes) {
  const std::string respond_a = std::string("/launcher/v1/p2p/host-offers/") + kOfferA + "/respond";
  const std::string respond_b = std::string("/launcher/v1/p2p/host-offers/") + kOfferB + "/respond";
  // Offer A fails twice, then goes through; offer B fails for ever.
  fake.push("POST", respond_a, Reply::error(503, "UNAVAILABLE"));
  fake.push("POST", respond_a, Reply::error(503, "UNAVAILABLE"));
  fake.set("POST", respond_b, Reply::error(502, "BAD_GATEWAY"));
  control.push_message("a", 1, "HOST_OFFERED", std::string(R"({"offerId": ")") + kOfferA + "\"}");
  control.push_message("b", 2, "HOST_OFFERED", std::string(R"({"offerId": ")") + kOfferB + "\"}");
  control.push_message("c", 3, "SOMETHING_NEW");
  start_loop();
  ASSERT_TRUE(eventually([&] { return control.acks().size() == 3; }));
  stop_loop();

  EXPECT_THAT(control.acks(), ElementsAre("a", "b", "c"));
  EXPECT_EQ(fake.requests_to(respond_a).size(), 3u);
  EXPECT_EQ(fake.requests_to(respond_b).size(), static_cast<std::size_t>(kHostOfferAttempts));
  // While the offer waited, neither it nor the messages after it were acknowledged early: the
  // polls went on from the cursor before it.
  EXPECT_THAT(control.polls(), Contains(0u).Times(Ge(3)));
  // Each failure paused 2 s before the next poll.
  EXPECT_THAT(wait.waits(), Contains(std::chrono::milliseconds(2000)).Times(Ge(6)));
}

TEST_F(ControlLoop, SurvivesMalformedOversizedAndUnaddressableMessages) {
  control.push_message(R"({"messageId": "broken-1", "sequence": 4, "messageType": "X"})");
  control.push_message(R"({"sequence": 6, "payload": {}})");
  control.push_message(std::string(R"({"messageId": ")") + std::string(300, 'k') +
                       R"(", "sequence": 10, "messageType": "FENCE_NOW", "payload": {},)"
                       R"( "expiresAt": "t", "sessionId": "s", "generation": 1})");
  control.push_message("big", 11, "SOMETHING_NEW",
                       R"({"blob": ")" + std::string(200 * 1024, 'z') + "\"}");
  control.push_message("we\xc3\xa9ird/../id?x", 12, "REALM_SESSION_LEAVE",
                       R"({"reason": "odd reason\nwith a line break"})", "s/../../x", 2);
  control.push_message("last", 13, "SOMETHING_NEW");
  start_loop();
  ASSERT_TRUE(eventually([&] {
    const auto acks = control.acks();
    return std::find(acks.begin(), acks.end(), "last") != acks.end();
  }));
  ASSERT_TRUE(eventually([&] { return control.polls().size() >= 2; }));
  stop_loop();

  // The unreadable message with an id is acknowledged; the one without an id and the one whose
  // id is too long to acknowledge are passed over; the odd id travels percent-encoded.
  EXPECT_THAT(control.acks(), ElementsAre("broken-1", "big", "we\xc3\xa9ird/../id?x", "last"));
  EXPECT_THAT(control.polls().back(), 13u);
  EXPECT_THAT(sessions.recorded(), Not(Contains(HasSubstr("stop s "))));
  EXPECT_THAT(sessions.recorded(), Contains("stop s/../../x 2"));
  EXPECT_THAT(log_lines(), Contains("realm session left session=s%2F%2E%2E%2F%2E%2E%2Fx "
                                    "reason=odd%20reason%0Awith%20a%20line%20break"));
  for (const auto& line : log_lines()) {
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    EXPECT_LE(line.size(), 400u);
  }
}

TEST_F(ControlLoop, PausesLongerAndLongerWhileTheBackendFailsForMinutes) {
  for (int i = 0; i < 12; ++i) {
    fake.push("GET", std::string(::ql::testing::kControlPollPath), Reply::error(500, "INTERNAL"));
  }
  for (int i = 0; i < 6; ++i) {
    fake.push("GET", std::string(::ql::testing::kControlPollPath),
              Reply::error(401, "AUTH_UNAUTHORIZED"));
  }
  control.push_message("after", 1, "SOMETHING_NEW");
  start_loop();
  ASSERT_TRUE(eventually([&] { return control.acks().size() == 1; }));
  stop_loop();

  // 18 failed polls, each followed by a pause that doubles from 2 s up to 60 s, and no poll
  // without a pause before it; the run ended only with the readable answer.
  std::vector<std::chrono::milliseconds> pauses;
  for (const auto pause : wait.waits()) {
    if (pause != std::chrono::milliseconds(200)) pauses.push_back(pause);  // not the CPU sample
  }
  using std::chrono::milliseconds;
  std::vector<milliseconds> expected = {milliseconds(2000), milliseconds(4000), milliseconds(8000),
                                        milliseconds(16000), milliseconds(32000)};
  expected.resize(18, milliseconds(60000));
  EXPECT_THAT(pauses, ElementsAreArray(expected));
  // The 18 failed polls were spread over more than 14 minutes of the clock.
  EXPECT_GE(clock.steady_now() - ::ql::testing::TestClock::kSteadyStart, std::chrono::minutes(14));
  // Each 401 dropped the token: the session was refreshed once per refused poll, plus the first.
  EXPECT_EQ(accounts.refresh_calls(), 7);
  EXPECT_THAT(log_lines(), Contains("p2p control poll failed status=500"));
}

TEST_F(ControlLoop, ObservesJoinedAndHostedSessionsUntilTheyAreGoneForAMinute) {
  control.on_poll([this] { clock.advance(std::chrono::seconds(5)); });
  sessions.set_registered({"hunt-1"});
  control.push_message("j", 1, "JOIN_RENDEZVOUS", "{}", "join-1", 4);
  control.push_message("h", 2, "HUNT_BOOTSTRAP", "{}", "hunt-1", 5);
  control.push_message("u", 3, "FENCE_NOW", "{}", "hunt-gone", 6);
  start_loop();
  // join-1 is never registered: it is reported 12 times as unreachable, then dropped.
  ASSERT_TRUE(eventually([&] {
    int hunt = 0;
    for (const auto& o : control.observations()) hunt += o.id == "hunt-1";
    return hunt >= 20;
  }));
  stop_loop();

  std::vector<nlohmann::json> join;
  for (const auto& o : control.observations()) {
    if (o.id == "join-1") join.push_back(parsed(o.body));
  }
  ASSERT_EQ(join.size(), kObservationsWhileGone);
  EXPECT_EQ(join[0]["generation"], 4);
  EXPECT_EQ(join[0]["hostReachable"], false);
  EXPECT_EQ(join[0]["localBridgeAlive"], false);
  EXPECT_EQ(join[0]["metricsAvailable"], false);
  EXPECT_EQ(join[0]["routeKind"], "UNKNOWN");
  for (const auto& o : control.observations()) {
    if (o.id == "hunt-1") {
      EXPECT_EQ(parsed(o.body)["hostReachable"], true);
    }
    EXPECT_NE(o.id, "hunt-gone");
  }
  // The registered session was not bootstrapped again.
  EXPECT_THAT(sessions.recorded(), Not(Contains("bootstrap hunt-1")));
  EXPECT_THAT(log_lines(), Contains("p2p observation ended session=join-1"));
}

TEST_F(ControlLoop, ReportsAFailedHostStartOnceAndDoesNotObserveIt) {
  sessions.bootstrap_failure = "Player-host runtime verification failed for winmm.dll.";
  control.push_message("h", 4, "HUNT_BOOTSTRAP", "{}", "hunt-7", 9);
  control.push_message("n", 5, "HUNT_BOOTSTRAP", "{}", "hunt-8");
  control.on_poll([this] { clock.advance(std::chrono::seconds(5)); });
  start_loop();
  ASSERT_TRUE(
      eventually([&] { return control.acks().size() == 2 && control.polls().size() >= 4; }));
  stop_loop();

  const auto failures = control.host_start_failures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].id, "hunt-7");
  EXPECT_EQ(failures[0].body, R"({"generation":9,"reason":"RUNTIME_UNVERIFIED"})");
  EXPECT_THAT(control.observations(), IsEmpty());
  EXPECT_THAT(log_lines(), Contains("host start failure reported session=hunt-7 generation=9 "
                                    "code=RUNTIME_UNVERIFIED delivered=true"));
  EXPECT_EQ(stored_settings(), "{\n  \"controlCursor\": 5\n}");
}

TEST_F(ControlLoop, DoesNothingButWaitWhileCoopIsOff) {
  coop_on = false;
  start_loop();
  ASSERT_TRUE(eventually([&] { return wait.waits().size() >= 3; }));
  stop_loop();
  EXPECT_THAT(wait.waits(), Each(std::chrono::milliseconds(5000)));
  EXPECT_THAT(fake.requests(), IsEmpty());
}

TEST(ControlLoopRules, FailurePausesAndHostStartCodes) {
  using std::chrono::seconds;
  EXPECT_EQ(failure_pause(seconds(2), 1), seconds(2));
  EXPECT_EQ(failure_pause(seconds(2), 3), seconds(8));
  EXPECT_EQ(failure_pause(seconds(5), 4), seconds(40));
  EXPECT_EQ(failure_pause(seconds(2), 1000), seconds(60));

  const std::pair<const char*, const char*> codes[] = {
      {"Co-op is blocked because these game files are not the official ones: a.pak",
       "UNEXPECTED_GAME_FILES"},
      {"The launcher protection job could not start.", "PROTECTION_JOB"},
      {"Player-host runtime verification failed for x.", "RUNTIME_UNVERIFIED"},
      {"A required player-host runtime artifact is missing.", "RUNTIME_UNVERIFIED"},
      {"co-op is blocked because these game files are not the official ones: a", "SERVER_START"},
      {"InternalServer did not connect to its readiness pipe.", "SERVER_START"},
  };
  for (const auto& [sentence, code] : codes) EXPECT_EQ(host_start_failure_code(sentence), code);

  EXPECT_EQ(loggable_id("abc-123_X"), "abc-123_X");
  EXPECT_EQ(loggable_id("a b/c"), "a%20b%2Fc");
  EXPECT_EQ(loggable_id(std::string(500, 'q')).size(), kLoggedIdLimit);
}

}  // namespace
}  // namespace ql::coop
