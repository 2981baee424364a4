// The readiness lines of both transports, and the signal pump and the diagnostics drains with a
// scripted transport module, posting to the fake backend's co-op session routes over HTTPS with
// the accounts' real sessions as the token provider.
#include "coop/signal_pump.hpp"

#include <gmock/gmock.h>

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/fake_backend/fake_backend.hpp"
#include "tests/coop/realm_fixture.hpp"

namespace ql::coop {
namespace {

using ::ql::testing::Fault;
using ::ql::testing::Reply;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// ---- Readiness lines ----

enum class Parser { join, steam };
// Each row is one parser call and its full outcome. The fields from line to port_required are the
// arguments in call order, and result is compared whole, so a row fixes either the port or the
// exact refusal sentence.
struct ReadinessCase {
  const char* name;
  Parser parser;
  std::string line;
  // This is the state word the line must begin with, such as ROUTE_READY for a join, and not the
  // expected outcome, which is in result.
  const char* expected;
  // The policy the caller asks for. The line has to report the matching one: kJoinLine says
  // AUTOMATIC, so passing true for it gives kReadinessOutsidePolicy.
  bool relay_only;
  // True asks for a port from 1 to 65535. False does not make the port optional in value: 0 is
  // accepted and 7777 is refused. Steam rows put false here, and the value is never passed on.
  bool port_required;  // the ICE line only
  std::expected<std::uint16_t, std::string> result;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ReadinessCase. Without it a failing row would be printed as raw bytes instead of by its name.
std::ostream& operator<<(std::ostream& os, const ReadinessCase& c) {
  return os << c.name;
}

// Copies the sentence into a std::string, the error type of result, so a row can state a refusal
// as briefly as it states a port number.
std::expected<std::uint16_t, std::string> fails(std::string_view sentence) {
  return std::unexpected(std::string(sentence));
}

// The line begins with the 11 characters of ROUTE_READY, and rows that test another state cut them
// off with substr(11). Changing the first word means changing that number too.
const std::string kJoinLine =
    "ROUTE_READY role=join transport=ice localHost=127.0.0.1 localPort=50123 "
    "routePolicy=AUTOMATIC";
// Carries no route key on purpose. A relay-only join is refused with this line as it stands, and
// also with route=direct added; only route=relay makes it pass.
const std::string kRelayJoin =
    "ROUTE_READY transport=ice localHost=127.0.0.1 localPort=50123 routePolicy=RELAY_ONLY";
// Ends at localPort= so that a row can append the port text directly: "65535" is the largest
// accepted, "65536" no longer fits 16 bits, and "+80" reads as 80.
const std::string kHostLine =
    "HOST_READY transport=ice localHost=127.0.0.1 routePolicy=AUTOMATIC localPort=";
// Has no transport key, which the Steam parser does not ask for; relayReady=1 and an ice value
// that agrees with the policy are checked instead. The port text is appended as for the host line.
const std::string kSteamLine =
    "ROUTE_READY localHost=127.0.0.1 relayReady=1 ice=automatic routePolicy=AUTOMATIC localPort=";

class Readiness : public ::testing::TestWithParam<ReadinessCase> {};

// The order of the checks shows in the answer because only the first failure is returned. A bare
// ROUTE_READY lacks the host, the policy and the port, yet answers kReadinessUnverifiedRoute, so
// the host and transport are judged before the policy and port.
TEST_P(Readiness, AnswersThePortOrTheFirstFailedCheck) {
  const ReadinessCase& c = GetParam();
  // The Steam parser has no port_required argument: it refuses port 0 in every case, as
  // SteamPortZero shows.
  const auto got = c.parser == Parser::join
                       ? parse_join_readiness(c.line, c.expected, c.relay_only, c.port_required)
                       : parse_transport_readiness(c.line, c.expected, c.relay_only);
  // Comparing two std::expected values checks that both hold a port or both hold an error, and
  // then that the contents are equal, so a right refusal with the wrong sentence still fails.
  EXPECT_EQ(got, c.result);
}

// Most rows start from a valid line and alter one thing, so the sentence points at a single check.
// An empty value, as in "localPort= ", is malformed, while a filled one that is no port, as in
// "80x", is an invalid route. The lambda at the end turns the row's name into the test's name, so
// names must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    ReadinessLines, Readiness,
    ::testing::Values(
        // The ICE line: extra keys ignored, pairs in any order, white space runs as one.
        ReadinessCase{"JoinValid", Parser::join, kJoinLine, "ROUTE_READY", false, true, 50123},
        ReadinessCase{"JoinReordered", Parser::join,
                      "  ROUTE_READY\tlocalPort=50123   routePolicy=AUTOMATIC localHost=127.0.0.1 "
                      "transport=ice \r\n",
                      "ROUTE_READY", false, true, 50123},
        ReadinessCase{"ValueHoldsEquals", Parser::join, kJoinLine + " a=b=c", "ROUTE_READY", false,
                      true, 50123},
        ReadinessCase{"EmptyLine", Parser::join, "   ", "ROUTE_READY", false, true,
                      fails(kReadinessUnexpectedState)},
        ReadinessCase{"OtherState", Parser::join, "HOST_READY" + kJoinLine.substr(11),
                      "ROUTE_READY", false, true, fails(kReadinessUnexpectedState)},
        ReadinessCase{"StateCaseMatters", Parser::join, "route_ready" + kJoinLine.substr(11),
                      "ROUTE_READY", false, true, fails(kReadinessUnexpectedState)},
        ReadinessCase{"OnlyTheState", Parser::join, "ROUTE_READY", "ROUTE_READY", false, true,
                      fails(kReadinessUnverifiedRoute)},
        ReadinessCase{"TokenWithoutEquals", Parser::join, kJoinLine + " stray", "ROUTE_READY",
                      false, true, fails(kReadinessMalformedRoute)},
        ReadinessCase{"EmptyKey", Parser::join, kJoinLine + " =x", "ROUTE_READY", false, true,
                      fails(kReadinessMalformedRoute)},
        ReadinessCase{"EmptyPort", Parser::join,
                      "ROUTE_READY transport=ice localHost=127.0.0.1 localPort= "
                      "routePolicy=AUTOMATIC",
                      "ROUTE_READY", false, true, fails(kReadinessMalformedRoute)},
        ReadinessCase{"KeyTwiceEvenEqual", Parser::join, kJoinLine + " localHost=127.0.0.1",
                      "ROUTE_READY", false, true, fails(kReadinessMalformedRoute)},
        // The malformed token is found before the other checks.
        ReadinessCase{"MalformedBeforeUnverified", Parser::join, "ROUTE_READY junk", "ROUTE_READY",
                      false, true, fails(kReadinessMalformedRoute)},
        ReadinessCase{"OtherHost", Parser::join,
                      "ROUTE_READY transport=ice localHost=0.0.0.0 localPort=1 "
                      "routePolicy=AUTOMATIC",
                      "ROUTE_READY", false, true, fails(kReadinessUnverifiedRoute)},
        ReadinessCase{"NoTransport", Parser::join,
                      "ROUTE_READY localHost=127.0.0.1 localPort=1 routePolicy=AUTOMATIC",
                      "ROUTE_READY", false, true, fails(kReadinessUnverifiedRoute)},
        ReadinessCase{"TransportCaseMatters", Parser::join,
                      "ROUTE_READY transport=ICE localHost=127.0.0.1 localPort=1 "
                      "routePolicy=AUTOMATIC",
                      "ROUTE_READY", false, true, fails(kReadinessUnverifiedRoute)},
        ReadinessCase{"OtherPolicy", Parser::join, kJoinLine, "ROUTE_READY", true, true,
                      fails(kReadinessOutsidePolicy)},
        ReadinessCase{"RelayJoinWithoutRoute", Parser::join, kRelayJoin, "ROUTE_READY", true, true,
                      fails(kReadinessOutsidePolicy)},
        ReadinessCase{"RelayJoinOtherRoute", Parser::join, kRelayJoin + " route=direct",
                      "ROUTE_READY", true, true, fails(kReadinessOutsidePolicy)},
        ReadinessCase{"RelayJoinWithRoute", Parser::join, kRelayJoin + " route=relay",
                      "ROUTE_READY", true, true, 50123},
        // The relay route is asked of a join only, not of the host's line.
        ReadinessCase{"RelayHostWithoutRoute", Parser::join,
                      "HOST_READY transport=ice localHost=127.0.0.1 routePolicy=RELAY_ONLY "
                      "localPort=0",
                      "HOST_READY", true, false, 0},
        ReadinessCase{"PlusPort", Parser::join, kHostLine + "+80", "HOST_READY", false, true, 80},
        ReadinessCase{"LargestPort", Parser::join, kHostLine + "65535", "HOST_READY", false, true,
                      65535},
        ReadinessCase{"PortTooLarge", Parser::join, kHostLine + "65536", "HOST_READY", false, true,
                      fails(kReadinessInvalidRoute)},
        ReadinessCase{"NegativePort", Parser::join, kHostLine + "-1", "HOST_READY", false, true,
                      fails(kReadinessInvalidRoute)},
        ReadinessCase{"PlusOnly", Parser::join, kHostLine + "+", "HOST_READY", false, true,
                      fails(kReadinessInvalidRoute)},
        ReadinessCase{"PortWithLetters", Parser::join, kHostLine + "80x", "HOST_READY", false, true,
                      fails(kReadinessInvalidRoute)},
        ReadinessCase{"NoPort", Parser::join,
                      "HOST_READY transport=ice localHost=127.0.0.1 routePolicy=AUTOMATIC",
                      "HOST_READY", false, true, fails(kReadinessInvalidRoute)},
        ReadinessCase{"RequiredPortZero", Parser::join, kHostLine + "0", "HOST_READY", false, true,
                      fails(kReadinessInvalidRoute)},
        // A host that does not play must report the port 0.
        ReadinessCase{"NotPlayingPortZero", Parser::join, kHostLine + "0", "HOST_READY", false,
                      false, 0},
        ReadinessCase{"NotPlayingWithPort", Parser::join, kHostLine + "7777", "HOST_READY", false,
                      false, fails(kReadinessInvalidRoute)},
        // The Steam line.
        ReadinessCase{"SteamValid", Parser::steam, kSteamLine + "4000", "ROUTE_READY", false, false,
                      4000},
        ReadinessCase{"SteamRelayOnly", Parser::steam,
                      "LOBBY_READY localHost=127.0.0.1 relayReady=1 ice=disabled "
                      "routePolicy=RELAY_ONLY localPort=+4000 transport=whatever",
                      "LOBBY_READY", true, false, 4000},
        ReadinessCase{"SteamPortZero", Parser::steam, kSteamLine + "0", "ROUTE_READY", false, false,
                      fails(kReadinessInvalidRoute)},
        ReadinessCase{"SteamOtherState", Parser::steam, kSteamLine + "4000", "LOBBY_READY", false,
                      false, fails(kReadinessUnexpectedState)},
        ReadinessCase{"SteamOnlyTheState", Parser::steam, "LOBBY_READY ", "LOBBY_READY", false,
                      false, fails(kReadinessUnverifiedRoute)},
        ReadinessCase{"SteamKeyTwice", Parser::steam, kSteamLine + "4000 ice=automatic",
                      "ROUTE_READY", false, false, fails(kReadinessMalformedRoute)},
        ReadinessCase{"SteamRelayNotReady", Parser::steam,
                      "ROUTE_READY localHost=127.0.0.1 relayReady=0 ice=automatic "
                      "routePolicy=AUTOMATIC localPort=4000",
                      "ROUTE_READY", false, false, fails(kReadinessUnverifiedRoute)},
        ReadinessCase{"SteamIceDoesNotMatchPolicy", Parser::steam, kSteamLine + "4000",
                      "ROUTE_READY", true, false, fails(kReadinessOutsidePolicy)},
        ReadinessCase{"SteamIceMissing", Parser::steam,
                      "ROUTE_READY localHost=127.0.0.1 relayReady=1 routePolicy=AUTOMATIC "
                      "localPort=4000",
                      "ROUTE_READY", false, false, fails(kReadinessOutsidePolicy)}),
    [](const auto& info) { return std::string(info.param.name); });

// Pins the exact strings, so a change of either default has to be made here as well.
TEST(SessionDefaults, AreTheSteamTransportAndAHunt) {
  EXPECT_EQ(default_coop_transport(), "STEAM_EXPERIMENTAL");
  EXPECT_EQ(default_session_kind(), "HUNT");
}

// ---- The signal pump and the drains ----

constexpr const char* kSession = "hunt-7_A";
// Contains kSession spelled out. The two must change together, because scripted replies and
// request counts are looked up by this path.
constexpr const char* kSignalPath = "/launcher/v1/p2p/hunts/hunt-7_A/signal";
constexpr std::uint32_t kHandle = 5;
// The clock of the environment always returns this text, so a recorded admission can be compared
// with an exact time.
constexpr const char* kNow = "2026-03-01T12:00:00.123Z";

// A transport module whose pending output the test sets; each read takes it, for the handle it
// was set for only.
class ScriptedModule final : public TransportModuleReads {
 public:
  // Rows are written as recipient account, kind and data, which the pump posts as toAccountId,
  // kind and data.
  std::vector<TransportSignal> signals;
  std::vector<std::string> peer_events;
  std::vector<std::string> ice_diagnostics;
  std::vector<std::string> module_diagnostics;
  // Only reads for this handle are answered. A test moves it away from kHandle to play a
  // connection the pump was not asked about.
  std::uint32_t handle = kHandle;

  // std::exchange hands over the whole list and leaves an empty one, so a second pass sends
  // nothing unless the test fills it again. A read for another handle leaves the list as it was.
  std::vector<TransportSignal> read_ice_signals(std::uint32_t h) override {
    return h == handle ? std::exchange(signals, {}) : std::vector<TransportSignal>{};
  }
  std::vector<std::string> read_ice_peer_events(std::uint32_t h) override {
    return h == handle ? std::exchange(peer_events, {}) : std::vector<std::string>{};
  }
  std::vector<std::string> read_ice_diagnostics(std::uint32_t h) override {
    return h == handle ? std::exchange(ice_diagnostics, {}) : std::vector<std::string>{};
  }
  // Takes no handle, so these lines come back whatever handle the drain was given.
  std::vector<std::string> read_transport_diagnostics() override {
    return std::exchange(module_diagnostics, {});
  }
};

// Keeps each line as "[source] message" and removes nothing itself, so the tests see exactly the
// text the pump handed over.
class RecordingLog final : public RedactedSessionLog {
 public:
  void write_redacted_log_line(std::string_view source, std::string_view message) override {
    lines.push_back("[" + std::string(source) + "] " + std::string(message));
  }
  std::vector<std::string> lines;
};

// Records what it is handed; a line holding "local" counts as the host's own admission.
class RecordingAdmissions final : public TransportAdmissionRecord {
 public:
  // Both views are copied into strings, since the text they point at may be gone by the time the
  // test looks at the record.
  void record_transport_admission(std::string_view line, std::string_view now) override {
    recorded.emplace_back(line, now);
  }
  bool is_local_host_admission(std::string_view line) const override {
    return line.find("local") != std::string_view::npos;
  }
  std::vector<std::pair<std::string, std::string>> recorded;
};

// A signed-in player on the fake backend's official server, with its co-op session routes.
class SignalPump : public RealmHostFixture {
 protected:
  // The routes can be taken from hunts although it is declared further down, because all members
  // are constructed before the constructor's body runs.
  SignalPump() { fake.add_routes(hunts.routes(accounts)); }

  // The 8 is the session's generation and shows up in the posted body as "generation":8. A null
  // admissions pointer stands for a session that keeps no admission record.
  void pump(TransportAdmissionRecord* admissions = nullptr, std::string_view session = kSession) {
    pump_transport_signals(env, session, 8, kHandle, admissions);
  }

  static nlohmann::json body_of(const ::ql::testing::FakeRouteReport& r) {
    return nlohmann::json::parse(r.body);
  }

  ::ql::testing::FakeP2pHunts hunts;
  ScriptedModule module;
  RecordingLog log;
  // Declared after module and log, which it is built from. It refers to them rather than copying
  // them: tests fill module and clear log after this point, and the pump works on the same
  // objects.
  SignalPumpEnv env{.app = app, .module = module, .log = log, .now = [] { return kNow; }};
};

// The first body is compared as raw text, which fixes the key order and the absence of spaces as
// well as the values. The second is parsed because only its kind matters.
TEST_F(SignalPump, PostsEachSignalInOrderWithTheOfficialTokenAndLogsNothingOnSuccess) {
  module.signals = {{"acc-a", "offer", "v=0 secret-sdp"}, {"acc-b", "candidate", "c1"}};
  pump();
  const auto sent = hunts.signals();
  // ASSERT and not EXPECT, because the lines below index into the list and would read past its end
  // if a signal were absent.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].session_id, kSession);
  EXPECT_EQ(sent[0].body,
            R"({"generation":8,"toAccountId":"acc-a","kind":"offer","data":"v=0 secret-sdp"})");
  EXPECT_EQ(body_of(sent[1])["kind"], "candidate");
  const auto requests = fake.requests_to(kSignalPath);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_THAT(requests[0].header("Authorization"), ::testing::StartsWith("Bearer "));
  EXPECT_THAT(log.lines, IsEmpty());
}

// Scripted replies are used up in order, one for each request. The offer takes the 500 and is not
// tried again, the answer takes both 401s, and the bye finds none left and reaches the real route.
TEST_F(SignalPump, ARefusedSignalIsLoggedWithItsStatusAndTheNextIsStillSent) {
  module.signals = {{"acc-a", "offer", "d1"}, {"acc-b", "answer", "d2"}, {"acc-c", "bye", "d3"}};
  fake.push("POST", kSignalPath, Reply::html(500));
  // The second signal is refused again after the renewal: the last status stands.
  fake.push("POST", kSignalPath, Reply::error(401, "AUTH_UNAUTHORIZED"));
  fake.push("POST", kSignalPath, Reply::error(401, "AUTH_UNAUTHORIZED"));
  pump();
  EXPECT_THAT(log.lines, ElementsAre("[launcher] ICE_SIGNAL_REFUSED kind=offer status=500",
                                     "[launcher] ICE_SIGNAL_REFUSED kind=answer status=401"));
  // One request for the offer, two for the answer and one for the bye.
  EXPECT_EQ(fake.requests_to(kSignalPath).size(), 4u);
  // The sign-in is the first call and the renewal after the answer's first 401 is the second. The
  // 500 causes no renewal.
  EXPECT_EQ(accounts.refresh_calls(), 2);
  // A scripted reply is given in place of the route, so hunts sees only the signal that got
  // through.
  ASSERT_EQ(hunts.signals().size(), 1u);
  EXPECT_EQ(body_of(hunts.signals()[0])["kind"], "bye");
  // The signal's data must stay out of the log; a refusal names only the kind and the status.
  for (const auto& line : log.lines) EXPECT_THAT(line, Not(HasSubstr("d1")));
}

// A 403 is handled like a 401: one renewal, then the same body again. Since the second attempt
// succeeds, the first refusal leaves no trace in the log.
TEST_F(SignalPump, ARefusalIsRenewedOnceAndTheRenewedSignalDelivered) {
  module.signals = {{"acc-a", "offer", "d1"}};
  fake.push("POST", kSignalPath, Reply::error(403, "AUTH_FORBIDDEN"));
  pump();
  const auto requests = fake.requests_to(kSignalPath);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].body, requests[0].body);
  // The sign-in, then one renewal.
  EXPECT_EQ(accounts.refresh_calls(), 2);
  EXPECT_EQ(hunts.signals().size(), 1u);
  EXPECT_THAT(log.lines, IsEmpty());
}

// A closed connection gives no status to report, so the line is ICE_SIGNAL_FAILED with the kind
// alone. Lacking a token is logged in the same way, and in both halves the second signal is still
// attempted after the first fails.
TEST_F(SignalPump, ASignalWithoutAnAnswerOrATokenIsLoggedAsFailed) {
  module.signals = {{"acc-a", "offer", "d1"}, {"acc-b", "answer", "d2"}};
  fake.push("POST", kSignalPath, Reply::closed());
  fake.set("POST", kSignalPath, Reply::closed());
  pump();
  EXPECT_THAT(log.lines, ElementsAre("[launcher] ICE_SIGNAL_FAILED kind=offer",
                                     "[launcher] ICE_SIGNAL_FAILED kind=answer"));

  // A renewal that fails: the saved session ends, and no later signal can get a token.
  log.lines.clear();
  fake.clear_requests();
  // Both this and the failing refresh are needed: while the access token was still valid the pump
  // could go on using it and would never ask for a renewal.
  accounts.expire_access_tokens();
  accounts.fail_always("POST", "/launcher/v1/auth/refresh", Fault::error("AUTH_REFRESH_INVALID"));
  module.signals = {{"acc-a", "offer", "d1"}, {"acc-b", "answer", "d2"}};
  pump();
  EXPECT_THAT(log.lines, ElementsAre("[launcher] ICE_SIGNAL_FAILED kind=offer",
                                     "[launcher] ICE_SIGNAL_FAILED kind=answer"));
  EXPECT_THAT(hunts.signals(), IsEmpty());
}

// The module hands over all 66 entries at once, so it is the pump that applies the limit. Counting
// from 0, the 64th and last entry handled is number 63.
TEST_F(SignalPump, AtMost64SignalsAndPeerEventsArePumpedInOnePass) {
  for (int i = 0; i < 66; ++i) {
    module.signals.push_back({"acc", "k" + std::to_string(i), "d"});
    module.peer_events.push_back("PEER_EVENT n=" + std::to_string(i));
  }
  pump();
  const auto sent = hunts.signals();
  ASSERT_EQ(sent.size(), kMaxSignalsPerPass);
  EXPECT_EQ(body_of(sent.back())["kind"], "k63");
  // Delivered signals log nothing, so every line here is a peer event and the size can be compared
  // with the limit directly.
  ASSERT_EQ(log.lines.size(), kMaxPeerEventsPerPass);
  EXPECT_EQ(log.lines.back(), "[transport] PEER_EVENT n=63");
}

// The first pass has no record and must only log. The second logs in the same way and also passes
// on the line without the "[transport] " prefix, together with the time from env.now.
TEST_F(SignalPump, PeerEventsAreLoggedAndRecordedOnlyWhenTheSessionKeepsAnAdmissionRecord) {
  module.peer_events = {"PEER_ADMITTED account=acc-a", "PEER_LOST account=acc-b"};
  pump();
  EXPECT_THAT(log.lines, ElementsAre("[transport] PEER_ADMITTED account=acc-a",
                                     "[transport] PEER_LOST account=acc-b"));

  RecordingAdmissions admissions;
  log.lines.clear();
  module.peer_events = {"PEER_ADMITTED account=acc-c"};
  pump(&admissions);
  EXPECT_THAT(log.lines, ElementsAre("[transport] PEER_ADMITTED account=acc-c"));
  EXPECT_THAT(admissions.recorded, ElementsAre(std::pair<std::string, std::string>(
                                       "PEER_ADMITTED account=acc-c", kNow)));
  // Nothing was pending for the backend.
  EXPECT_THAT(fake.requests_to(kSignalPath), IsEmpty());
}

TEST_F(SignalPump, AnotherHandleReadsNothing) {
  module.signals = {{"acc-a", "offer", "d1"}};
  module.peer_events = {"PEER_ADMITTED account=acc-a"};
  // The module now answers for handle 6 while the pump still asks for 5, so both lists stay unread
  // and there is nothing to post or log.
  module.handle = kHandle + 1;
  pump();
  EXPECT_THAT(hunts.signals(), IsEmpty());
  EXPECT_THAT(log.lines, IsEmpty());
}

// A session id that is not a plain name stays one path segment.
TEST_F(SignalPump, TheSessionIdIsOnePathSegment) {
  // Each id would change the request if it were put into the path unescaped: the first climbs out
  // of the session routes, the second starts a query and a fragment, and the third holds a space
  // and a bare percent sign.
  for (const std::string odd : {"x/../../../realms/mine", "s?generation=1#", "a b%"}) {
    module.signals = {{"acc-a", "offer", "d1"}};
    pump(nullptr, odd);
    ASSERT_FALSE(hunts.signals().empty()) << odd;
    // The fake keeps signals from the earlier rounds, so the newest is at the back. Its id must
    // equal the odd text exactly, which shows that escaping and decoding give back the same name.
    EXPECT_EQ(hunts.signals().back().session_id, odd);
  }
  for (const auto& request : fake.requests()) {
    EXPECT_THAT(request.path, ::testing::StartsWith("/launcher/v1/")) << request.path;
    // An unescaped "?" in the second id would have moved "generation=1" from the path into the
    // query.
    EXPECT_TRUE(request.query.empty()) << request.query;
  }
  EXPECT_THAT(log.lines, IsEmpty());
}

// Both lists are filled before the first drain. That drain must leave the connection's lines
// alone, or the second one would find nothing to log. Neither writes to an admission record, even
// for a line holding "local".
TEST_F(SignalPump, DiagnosticsAreDrainedFromTheChosenSource) {
  module.ice_diagnostics = {"ICE gathering done", "ICE local admitted"};
  module.module_diagnostics = {"module loaded"};
  drain_transport_diagnostics(env, DiagnosticsSource::module_wide, kHandle);
  EXPECT_THAT(log.lines, ElementsAre("[transport] module loaded"));
  log.lines.clear();
  drain_transport_diagnostics(env, DiagnosticsSource::ice_connection, kHandle);
  EXPECT_THAT(log.lines,
              ElementsAre("[transport] ICE gathering done", "[transport] ICE local admitted"));
}

// All three lines are logged, but only the one holding "local" is recorded. "ADMITTED peer" is an
// admission too, yet not the host's own, so it stays out of the record.
TEST_F(SignalPump, TheHostDrainRecordsOnlyTheHostsOwnAdmission) {
  module.ice_diagnostics = {"ICE gathering done", "ADMITTED local client", "ADMITTED peer"};
  RecordingAdmissions admissions;
  drain_host_transport_diagnostics(env, DiagnosticsSource::ice_connection, kHandle, admissions);
  EXPECT_EQ(log.lines.size(), 3u);
  EXPECT_THAT(admissions.recorded,
              ElementsAre(std::pair<std::string, std::string>("ADMITTED local client", kNow)));
}

// With 260 lines from d0 to d259, the 256th and last one logged is d255. The handle can be 0 here
// because the module-wide read does not take one.
TEST_F(SignalPump, AtMost256DiagnosticsAreDrainedInOnePass) {
  for (int i = 0; i < 260; ++i) module.module_diagnostics.push_back("d" + std::to_string(i));
  drain_transport_diagnostics(env, DiagnosticsSource::module_wide, 0);
  ASSERT_EQ(log.lines.size(), kMaxDiagnosticsPerPass);
  EXPECT_EQ(log.lines.back(), "[transport] d255");
}

}  // namespace
}  // namespace ql::coop
