/*
 * Drives a PlayerHostRegistry through its public calls and checks its table of sessions, the
 * channels that carry stops and peer refreshes, and when the transport module is unloaded. Most
 * tests share a fixture that owns the process state, the log state and a fake transport, and
 * builds the registry over them. Beginning a session yields a registration that unregisters it
 * when dropped; setters then add generation, kind, server pid and status, and the receiver taken
 * from the registration shows which stops arrived. Setting launcher_closing switches the registry
 * to its exit behaviour. The closing tests repeat these steps from several threads.
 */
#include "coop/session/registry.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/process_state.hpp"
#include "logs/launcher_log.hpp"
#include "logs/session_log_state.hpp"
#include "testing/fake_shell/file_text.hpp"
#include "testing/support/temp_dir.hpp"

namespace ql::coop {

// Marks the registry's lock as a holder that failed would.
struct PlayerHostRegistryTestAccess {
  // Throws while the table guard is held, so stack unwinding destroys the guard during an
  // exception, and that is what marks the lock. The exception is caught here, so the caller only
  // sees the mark.
  static void mark_lock(PlayerHostRegistry& registry) {
    try {
      // The guard has to be a local inside the try block; released before the throw, it would
      // leave the lock unmarked.
      auto table = registry.table_.lock();
      throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
  }
};

namespace {

using namespace std::chrono_literals;

// The transport module as the registry sees it: counts its shutdowns, can fail one, and tells
// whether a shutdown is under way at this moment.
class FakeTransport final : public TransportModuleShutdown {
 public:
  void shutdown_transport_module() override {
    // exchange clears the flag as it reads it, so one setting fails one shutdown. A failed
    // shutdown leaves before unloading is set and is not counted.
    if (fail_next.exchange(false)) throw std::runtime_error("module shutdown failed");
    unloading = true;
    // The yields stretch the time during which unloading is set, giving other threads a chance to
    // begin a session in it if the registry let them.
    for (int i = 0; i < 50; ++i) std::this_thread::yield();
    unloading = false;
    ++shutdowns;
  }
  // These are atomics because the threaded tests read and write them from several threads at once.
  std::atomic<int> shutdowns{0};
  std::atomic<bool> unloading{false};
  std::atomic<bool> fail_next{false};
};

// The error sentence of a result, or "<success>".
template <class Result>
std::string error_of(const Result& result) {
  // Reading error() of a result that holds a value is undefined, so a success is turned into a
  // text that no expected error equals.
  return result.has_value() ? std::string("<success>") : result.error();
}

// The messages of a log file without their time stamps.
std::vector<std::string> log_messages(const std::filesystem::path& file) {
  std::vector<std::string> out;
  std::istringstream in(testing::read_file(file));
  for (std::string line; std::getline(in, line);) {
    // Cuts at the first "] ", so "[stamp] text" becomes "text". A line without that mark is kept
    // whole and would show up in a comparison.
    const auto end = line.find("] ");
    out.push_back(end == std::string::npos ? line : line.substr(end + 2));
  }
  return out;
}

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Asserted because the next line dereferences the result.
    ASSERT_TRUE(logs::exit_log_file().has_value());
    // The exit log's path does not belong to one test, so lines of an earlier one are deleted
    // first. Removing a file that does not exist is no error.
    std::filesystem::remove(*logs::exit_log_file());
  }

  PlayerHostRegistration begin(std::string_view id) {
    auto registration = registry.begin_player_host_session(id);
    // The streamed part is evaluated only when the expectation fails, so error() is not read on a
    // success.
    EXPECT_TRUE(registration.has_value()) << registration.error();
    // A fatal gtest assertion needs a function that returns void. Aborting here keeps the
    // dereference below from running on a failed begin.
    if (!registration) std::abort();
    return std::move(*registration);
  }

  // A hosted session as the host bootstrap leaves it once its server runs.
  PlayerHostRegistration begin_hosted(std::string_view id, SessionKind kind,
                                      std::optional<std::uint32_t> pid, std::uint32_t generation) {
    // The entry has to exist before the setters run, because a setter on an unknown id changes
    // nothing.
    auto registration = begin(id);
    registry.set_session_generation(id, generation);
    // The last argument, the realm flag, is true just for a hosted realm hub. A test that needs
    // another combination calls the setter itself.
    registry.set_session_kind(id, kind, MapKind::other, kind == SessionKind::hosted_realm_hub);
    // Leaving the pid out gives a session whose server has not started.
    if (pid) registry.set_session_server_pid(id, *pid);
    return registration;
  }

  std::vector<std::string> exit_log() { return log_messages(*logs::exit_log_file()); }

  // These three come before the registry because it is built from them, and they are destroyed
  // after it.
  core::ProcessState process;
  logs::SessionLogState logs;
  FakeTransport transport;
  PlayerHostRegistry registry{process, logs, transport};
};

// --- Channels ------------------------------------------------------------------------------------

TEST(ChannelTest, MessagesQueuedBeforeTheLastSenderGoesAreStillDelivered) {
  auto [sender, receiver] = make_channel<int>();
  {
    // The end of this copy must not close the channel, since the original sender is still there.
    const auto copy = sender;
    EXPECT_TRUE(copy.send(1));
  }
  EXPECT_TRUE(sender.send(2));
  { const auto gone = std::move(sender); }
  // The last sender is gone but two messages are queued, so the channel does not count as closed
  // yet. It does once both have been taken.
  EXPECT_FALSE(receiver.closed());
  // A zero wait still hands over a message that is already queued.
  EXPECT_EQ(receiver.receive_for(0ms), 1);
  EXPECT_EQ(receiver.try_receive(), 2);
  EXPECT_TRUE(receiver.closed());
  EXPECT_EQ(receiver.receive_for(0ms), std::unexpected(ChannelWait::closed));
}

TEST(ChannelTest, AnEmptyOpenChannelTimesOutAndSendingToADroppedReceiverFails) {
  auto channel = make_channel<StopMessage>();
  auto& sender = channel.first;
  EXPECT_FALSE(channel.second.try_receive().has_value());
  // The waiting call tells an open channel that stayed empty from a closed one: here it is
  // timed_out, in the test above it was closed.
  EXPECT_EQ(channel.second.receive_for(1ms), std::unexpected(ChannelWait::timed_out));
  { const auto dropped = std::move(channel.second); }
  // The receiver was moved into the block above and destroyed with it, so the sender learns from
  // the false that nobody will read the message.
  EXPECT_FALSE(sender.send(StopMessage{}));
}

TEST(ChannelTest, AWaitingReceiverWakesForAMessageFromAnotherThread) {
  auto [sender, receiver] = make_channel<bool>();
  // The thread is declared after the receiver and so is joined before the receiver is destroyed;
  // the send finds it alive even if the wait below gave up.
  std::jthread other([s = std::move(sender)] { EXPECT_TRUE(s.send(kPeerRefreshStop)); });
  // The 60 seconds are only an upper limit, as the message ends the wait.
  EXPECT_EQ(receiver.receive_for(60s), kPeerRefreshStop);
}

// --- Beginning and the registration ----------------------------------------------------------

TEST_F(RegistryTest, ASecondBeginWithARegisteredIdFailsAndLeavesTheFirstEntry) {
  // The registration is kept in a variable for the whole test. Dropped, it would free the id and
  // let the second begin succeed.
  auto first = begin("s1");
  registry.set_session_generation("s1", 7);
  const auto second = registry.begin_player_host_session("s1");
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), kPlayerHostSessionAlreadyRunning);
  // The first entry keeps its generation and its stop channel.
  EXPECT_TRUE(registry.stop_player_host_session("s1", 7).has_value());
  auto receiver = take_stop_receiver(first);
  EXPECT_TRUE(receiver.try_receive().has_value());
}

TEST_F(RegistryTest, NoSessionBeginsOnceTheLauncherIsClosingEvenWithAnEmptyTable) {
  // The table is empty, so only this flag can cause the refusal.
  process.launcher_closing = true;
  const auto refused = registry.begin_player_host_session("s1");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), kLauncherClosingNoSession);
  EXPECT_FALSE(registry.is_player_host_session_registered("s1"));
  // A refused begin does not count as a session ending, so it must not unload the module.
  EXPECT_EQ(transport.shutdowns, 0);
}

TEST_F(RegistryTest, DroppingTheRegistrationUnregistersUntilItIsReleased) {
  // Both rounds use the same id, which works because the first round leaves it unregistered.
  for (const bool released : {false, true}) {
    SCOPED_TRACE(released);
    {
      auto registration = begin("s1");
      // A moved registration unregisters once, from its new owner.
      auto moved = std::move(registration);
      EXPECT_TRUE(registry.is_player_host_session_registered("s1"));
      // The moved-from registration is also destroyed at the end of this block. That the entry
      // survives in the released round shows that it unregisters nothing either.
      if (released) moved.release();
    }
    EXPECT_EQ(registry.is_player_host_session_registered("s1"), released);
  }
  // Once released, the entry stays until someone unregisters it by id.
  registry.unregister_player_host_session("s1");
  EXPECT_FALSE(registry.is_player_host_session_registered("s1"));
}

TEST_F(RegistryTest, UnregisteringClosesTheStopChannelAndThePeerRefreshSender) {
  auto registration = begin("hub");
  auto stop = take_stop_receiver(registration);
  // Handing the entry over to the explicit call below keeps the destructor from unregistering it a
  // second time.
  registration.release();
  auto [refresh_sender, refresh] = make_channel<bool>();
  registry.set_peer_refresh_stop("hub", std::move(refresh_sender));
  EXPECT_FALSE(stop.closed());
  EXPECT_FALSE(refresh.closed());
  registry.unregister_player_host_session("hub");
  // The entry held both senders, so removing it closes both channels. That is how a supervisor and
  // a peer refresh learn that the session is gone.
  EXPECT_TRUE(stop.closed());
  EXPECT_TRUE(refresh.closed());
}

using RegistryDeathTest = RegistryTest;

TEST_F(RegistryDeathTest, TakingTheStopReceiverTwiceEndsTheProcess) {
  // In this style gtest runs the test again in a new process for the death check, instead of only
  // forking the current one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto registration = begin("s1");
  auto receiver = take_stop_receiver(registration);
  // The first receiver is still held in a variable, and a second take must end the process with
  // code 101 and this message on stderr.
  EXPECT_EXIT((void)take_stop_receiver(registration), ::testing::ExitedWithCode(101),
              "stop receiver taken twice for session=s1");
}

// --- Stop requests ---------------------------------------------------------------------------

struct StopCase {
  std::string_view name;
  std::optional<std::uint32_t> generation;  // what set_session_generation recorded, if it ran
  std::string_view asked_id;
  std::uint32_t asked_generation;
  std::string_view error;  // empty: the stop is sent
};

class StopRequestTest : public RegistryTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopRequestTest, AStopReachesOnlyTheGenerationThatRuns) {
  const StopCase& c = GetParam();
  auto registration = begin("s1");
  auto receiver = take_stop_receiver(registration);
  // Skipped for the case without a generation. That case asks for generation 0, which must not
  // match an entry that has none recorded.
  if (c.generation) registry.set_session_generation("s1", *c.generation);
  const auto result = registry.stop_player_host_session(c.asked_id, c.asked_generation);
  if (c.error.empty()) {
    EXPECT_TRUE(result.has_value()) << result.error();
  } else {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
  }
  // Checks the channel as well as the answer: a refused stop must leave no message behind for the
  // supervisor.
  EXPECT_EQ(receiver.try_receive().has_value(), c.error.empty());
  // A stop request leaves the entry: its supervisor removes it.
  EXPECT_TRUE(registry.is_player_host_session_registered("s1"));
}

// The lambda at the end turns each name into the suffix of a test name, so names must be unique
// and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, StopRequestTest,
    ::testing::Values(StopCase{"running", 5, "s1", 5, ""},
                      StopCase{"other_generation", 5, "s1", 6, kPlayerHostGenerationNotRunning},
                      StopCase{"no_generation_yet", std::nullopt, "s1", 0,
                               kPlayerHostGenerationNotRunning},
                      StopCase{"unknown_id", 5, "s2", 5, kPlayerHostGenerationNotRunning}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegistryTest, AStopToASupervisorThatEndedReportsItGone) {
  auto registration = begin("s1");
  // Releasing keeps the entry in the table, and the stop receiver can still be taken from the
  // registration afterwards.
  registration.release();
  registry.set_session_generation("s1", 3);
  { const auto supervisor_ended = take_stop_receiver(registration); }
  // Id and generation match, so the request gets as far as the send, which fails because the
  // receiver was destroyed above. That gives a different error from a wrong generation.
  const auto result = registry.stop_player_host_session("s1", 3);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), kPlayerHostSupervisorGone);
  // Stopping all counts the session although its send fails.
  EXPECT_EQ(registry.stop_all_player_host_sessions(), 1u);
}

TEST_F(RegistryTest, StopAllSendsOneStopToEverySession) {
  // The registrations have to outlive the stop call, since dropping one would take its session out
  // of the table and out of the count.
  std::vector<PlayerHostRegistration> registrations;
  std::vector<StopReceiver> receivers;
  for (const char* id : {"a", "b", "c"}) {
    registrations.push_back(begin(id));
    receivers.push_back(take_stop_receiver(registrations.back()));
  }
  EXPECT_EQ(registry.stop_all_player_host_sessions(), 3u);
  for (auto& receiver : receivers) {
    EXPECT_TRUE(receiver.try_receive().has_value());
    // The second read shows that each session got exactly one stop.
    EXPECT_FALSE(receiver.try_receive().has_value());
  }
}

// --- Setters, peer refresh and status ----------------------------------------------------------

TEST_F(RegistryTest, SettersOnAnUnknownIdChangeNothingAndDropTheGivenSender) {
  auto registration = begin("known");
  // This session is a hosted hunt without a server pid. If the pid set for the ghost landed on it,
  // the search below would answer 42 instead of nothing.
  registry.set_session_kind("known", SessionKind::hosted_hunt, MapKind::other, false);
  registry.set_session_generation("ghost", 4);
  registry.set_session_kind("ghost", SessionKind::hosted_hunt, MapKind::other, false);
  registry.set_session_server_pid("ghost", 42);
  registry.set_session_transport_handle("ghost", 9);
  auto [sender, refresh] = make_channel<bool>();
  registry.set_peer_refresh_stop("ghost", std::move(sender));
  // The registry took the sender over and dropped it, so whoever waits on the receiver sees a
  // closed channel rather than waiting on a session that does not exist.
  EXPECT_TRUE(refresh.closed());
  EXPECT_FALSE(registry.is_player_host_session_registered("ghost"));
  EXPECT_EQ(registry.find_running_host_session(), std::nullopt);
  EXPECT_EQ(error_of(registry.stop_player_host_session("ghost", 4)),
            kPlayerHostGenerationNotRunning);
}

TEST_F(RegistryTest, APeerRefreshGoesToTheLatestSenderOfTheRunningGeneration) {
  auto registration = begin("hub");
  registry.set_session_generation("hub", 2);
  auto [old_sender, old_refresh] = make_channel<bool>();
  auto [new_sender, new_refresh] = make_channel<bool>();
  EXPECT_FALSE(registry.request_peer_refresh("hub", 2));  // no sender yet
  registry.set_peer_refresh_stop("hub", std::move(old_sender));
  registry.set_peer_refresh_stop("hub", std::move(new_sender));
  EXPECT_TRUE(old_refresh.closed());  // the replaced sender is dropped
  // The wrong generation and the wrong id are refused without sending, which is why the channel
  // below holds a single message.
  EXPECT_FALSE(registry.request_peer_refresh("hub", 3));
  EXPECT_FALSE(registry.request_peer_refresh("other", 2));
  EXPECT_TRUE(registry.request_peer_refresh("hub", 2));
  EXPECT_EQ(new_refresh.try_receive(), kPeerRefreshNow);
  EXPECT_FALSE(new_refresh.try_receive().has_value());
}

TEST_F(RegistryTest, AttachingAStatusWithoutARegistrationWritesTheSessionLog) {
  const testing::TempDir folder;
  // Points the session log at the temporary folder, where launcher.log is read back below.
  logs::set_session_log_path(logs, folder.path());
  auto registration = begin("known");
  registry.attach_session_status("known", make_hosted_session_status({.hunt_id = "h"}));
  registry.attach_session_status("ghost", make_hosted_session_status({.hunt_id = "h"}));
  // Only the ghost leaves a line; attaching to the registered session writes nothing.
  EXPECT_EQ(log_messages(folder / "launcher.log"),
            std::vector<std::string>{
                "p2p status: no registration for session=ghost; its peers are not listed"});
}

struct ClassifyCase {
  std::string_view session_kind;
  std::optional<std::string> hub_kind;
  std::optional<std::string> realm_id;
  JoinClassification expected;
};

TEST(ClassifyJoinTest, KindMapAndRealmFollowTheDescriptor) {
  using enum SessionKind;
  using enum MapKind;
  // The realm flag is set by the hub kind or by a realm id: HUNT alone gives false, HUNT with "r1"
  // gives true, and REALM_HUB gives true even without an id.
  const ClassifyCase cases[] = {
      {"REALM_HUB", "CINDERMOOR", std::nullopt, {joined_realm_hub, hub_town, true}},
      {"REALM_HUB", "TRAINING", "r1", {joined_realm_hub, training, true}},
      {"REALM_HUB", std::nullopt, std::nullopt, {joined_realm_hub, other, true}},
      {"HUNT", std::nullopt, std::nullopt, {joined, other, false}},
      {"HUNT", std::nullopt, "r1", {joined, other, true}},
      {"HUNT", "TRAINING", std::nullopt, {joined, training, false}},
      {"realm_hub", "cindermoor", std::nullopt, {joined, other, false}},  // exact texts only
  };
  for (const auto& c : cases) {
    CoopSessionDescriptor session;
    session.session_kind = c.session_kind;
    session.hub_kind = c.hub_kind;
    session.realm_id = c.realm_id;
    EXPECT_EQ(classify_join(session), c.expected)
        << c.session_kind << " " << c.hub_kind.value_or("-") << " " << c.realm_id.value_or("-");
  }
}

// --- Finding a running host session ------------------------------------------------------------

struct SessionSetup {
  std::string_view id;
  std::optional<SessionKind> kind;  // none: not classified
  std::optional<std::uint32_t> pid;
};

struct FindCase {
  std::string_view name;
  std::vector<SessionSetup> sessions;
  std::optional<std::uint32_t> expected;
};

class FindRunningTest : public RegistryTest, public ::testing::WithParamInterface<FindCase> {};

TEST_P(FindRunningTest, AnswersTheServerOfAHostedSession) {
  std::vector<PlayerHostRegistration> registrations;
  for (const auto& s : GetParam().sessions) {
    registrations.push_back(begin(s.id));
    // Kind and pid are set only where the case names them, so a missing one leaves the entry as
    // begin made it.
    if (s.kind) registry.set_session_kind(s.id, *s.kind, MapKind::other, false);
    if (s.pid) registry.set_session_server_pid(s.id, *s.pid);
  }
  EXPECT_EQ(registry.find_running_host_session(), GetParam().expected);
  RegistryHostSessions host_sessions(registry, transport);
  // The exit handling's view reduces the pid to whether there is one, so it must agree with the
  // registry in each case.
  EXPECT_EQ(host_sessions.find_running_host_session(), GetParam().expected.has_value());
}

// A hub with a running server goes before a hunt, whatever the ids: "a-hunt" with 42 and "b-hub"
// with 7 give 7. A hub without a pid is passed over, so a running hunt or another hub answers
// instead. Joined and unclassified sessions do not count even with a pid.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindRunningTest,
    ::testing::Values(FindCase{"empty", {}, std::nullopt},
                      FindCase{"joined_only",
                               {{"j", SessionKind::joined, 11},
                                {"jh", SessionKind::joined_realm_hub, 12}},
                               std::nullopt},
                      FindCase{"unclassified", {{"u", std::nullopt, 13}}, std::nullopt},
                      FindCase{"hunt_server_not_started",
                               {{"h", SessionKind::hosted_hunt, std::nullopt}},
                               std::nullopt},
                      FindCase{"hunt_running", {{"h", SessionKind::hosted_hunt, 42}}, 42},
                      FindCase{"hub_before_hunt",
                               {{"a-hunt", SessionKind::hosted_hunt, 42},
                                {"b-hub", SessionKind::hosted_realm_hub, 7}},
                               7},
                      FindCase{"hub_not_started_hunt_running",
                               {{"a-hub", SessionKind::hosted_realm_hub, std::nullopt},
                                {"b-hunt", SessionKind::hosted_hunt, 42}},
                               42},
                      FindCase{"starting_hub_beside_running_hub",
                               {{"a-new", SessionKind::hosted_realm_hub, std::nullopt},
                                {"b-old", SessionKind::hosted_realm_hub, 8}},
                               8},
                      FindCase{"hub_not_started_alone",
                               {{"hub", SessionKind::hosted_realm_hub, std::nullopt}},
                               std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Snapshot
// -------------------------------------------------------------------------------------

TEST_F(RegistryTest, TheSnapshotListsHostedSessionsWithAStatus) {
  auto hunt = begin_hosted("a-hunt", SessionKind::hosted_hunt, 42, 5);
  // This hub gets neither a generation nor a server pid. It is listed all the same, with
  // generation 0.
  auto hub = begin("b-hub");
  registry.set_session_kind("b-hub", SessionKind::hosted_realm_hub, MapKind::training, true);
  // Hosted and running, but without a status attached, so the snapshot leaves it out.
  auto no_status = begin_hosted("c-hunt", SessionKind::hosted_hunt, 43, 6);
  auto joined = begin("d-joined");
  // This session does get a status below and is still left out, because its kind is a joined one.
  registry.classify_join_session("d-joined", CoopSessionDescriptor{});

  const auto hunt_status = make_hosted_session_status(
      {.hunt_id = "hunt-1", .started_at = "2024-01-02 03:04:05.678", .relay_expires_at = "x"});
  const auto hub_status = make_hosted_session_status({.hunt_id = "hub-1"});
  {
    // The guard lives only in this block. Held any longer, it would block the snapshot, which
    // takes the same lock to copy the status.
    auto status = hub_status->lock();
    status->host_admitted_at = "t0";
    status->players["acc-2"] = {.since = "t2", .route = "relay"};
    status->players["acc-1"] = {.since = "t1"};
  }
  // The registry refers to this same status object rather than to a copy, which is why the erase
  // further down shows in the next snapshot.
  registry.attach_session_status("a-hunt", hunt_status);
  registry.attach_session_status("b-hub", hub_status);
  registry.attach_session_status("d-joined", make_hosted_session_status({.hunt_id = "j"}));

  const auto views = registry.player_host_sessions_snapshot();
  const std::vector<HostedSessionView> expected = {
      {.session_id = "a-hunt",
       .hunt_id = "hunt-1",
       .started_at = "2024-01-02 03:04:05.678",
       .relay_expires_at = "x",
       .generation = 5,
       .realm_session = false,
       .map_kind = MapKind::other,
       .session_kind = SessionKind::hosted_hunt},
      {.session_id = "b-hub",
       .hunt_id = "hub-1",
       .host_admitted_at = "t0",
       .players = {{"acc-1", {.since = "t1"}}, {"acc-2", {.since = "t2", .route = "relay"}}},
       .generation = 0,
       .realm_session = true,
       .map_kind = MapKind::training,
       .session_kind = SessionKind::hosted_realm_hub},
  };
  // Compares whole views, so a field not named above must still have its default value. The order
  // follows the session ids.
  EXPECT_EQ(views, expected);

  // The views are copies; a status lock marked by a failed writer is read all the same.
  try {
    auto status = hub_status->lock();
    // The erase is done before the throw, so the lock is marked while the data has already
    // changed.
    status->players.erase("acc-1");
    throw std::runtime_error("writer failed");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(hub_status->marked());
  // The first snapshot still has both players; only the one taken after the erase shows one.
  EXPECT_EQ(views[1].players.size(), 2u);
  const auto again = registry.player_host_sessions_snapshot();
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[1].players.size(), 1u);
}

// --- Unregistering and the transport module ------------------------------------------------------

struct IdleCase {
  std::string_view name;
  // Zero stands for no launched game; another value keeps the module loaded when the last session
  // goes.
  std::uint32_t launched_game_pid;
  bool second_session;       // another session stays registered
  std::string_view removed;  // the id unregistered
  int shutdowns;
};

class UnregisterIdleTest : public RegistryTest, public ::testing::WithParamInterface<IdleCase> {};

TEST_P(UnregisterIdleTest, TheLastSessionOutUnloadsTheModuleUnlessAGameRuns) {
  const IdleCase& c = GetParam();
  process.launched_game_pid = c.launched_game_pid;
  auto first = begin("s1");
  first.release();
  std::optional<PlayerHostRegistration> second;
  // Held until the end of the test, so "s2" is still registered when the other id is removed.
  if (c.second_session) second.emplace(begin("s2"));
  registry.unregister_player_host_session(c.removed);
  EXPECT_EQ(transport.shutdowns, c.shutdowns);
}

// What counts is whether the table is empty afterwards: removing "s1" beside "s2" leaves one
// entry, and removing "ghost" leaves "s1", so neither unloads the module.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnregisterIdleTest,
    ::testing::Values(IdleCase{"last_session", 0, false, "s1", 1},
                      IdleCase{"last_session_while_game_runs", 1234, false, "s1", 0},
                      IdleCase{"one_left", 0, true, "s1", 0},
                      IdleCase{"unknown_id_with_a_session_left", 0, false, "ghost", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegistryTest, AnUnknownIdOnAnEmptyTableStillUnloadsTheModule) {
  registry.unregister_player_host_session("ghost");
  // Nothing was removed here, yet the table is empty and no game runs, and that is enough to
  // unload the module.
  EXPECT_EQ(transport.shutdowns, 1);
}

TEST_F(RegistryTest, TheIdleShutdownIgnoresTheLaunchedGame) {
  process.launched_game_pid = 1234;
  {
    auto registration = begin("s1");
    registration.release();
    // One session is still registered, so the idle call does nothing.
    registry.shutdown_transport_if_idle();
    EXPECT_EQ(transport.shutdowns, 0);
    registry.unregister_player_host_session("s1");
    EXPECT_EQ(transport.shutdowns, 0);  // a launched game keeps the module on unregistering
  }
  // The table is now empty and the game pid is still 1234. Unlike unregistering, this call does
  // not look at the game, so the module is unloaded.
  registry.shutdown_transport_if_idle();
  EXPECT_EQ(transport.shutdowns, 1);
}

TEST_F(RegistryTest, DuringExitEachUnregisteringWritesTheCountDown) {
  auto a = begin("a");
  auto b = begin("b");
  auto c = begin("c");
  registry.unregister_player_host_session("a");  // not closing yet: no line
  // The session was unregistered by id above, so the registration is released to keep its
  // destructor from doing it again and adding a line.
  a.release();
  process.launcher_closing = true;
  registry.unregister_player_host_session("b");
  b.release();
  // An unknown id writes a line too. The number is the size of the table after the call, so it
  // stays at 1.
  registry.unregister_player_host_session("ghost");
  { const auto last = std::move(c); }
  EXPECT_EQ(exit_log(), (std::vector<std::string>{
                            "shutdown stage=session_unregistered session=b remaining=1",
                            "shutdown stage=session_unregistered session=ghost remaining=1",
                            "shutdown stage=session_unregistered session=c remaining=0",
                        }));
  // Only the end of "c" emptied the table; the calls before it left at least one session, so the
  // module was unloaded once.
  EXPECT_EQ(transport.shutdowns, 1);
}

// --- A marked registry lock
// -----------------------------------------------------------------------

TEST_F(RegistryTest, AFailedTransportShutdownMarksTheLockAndBeginsAreRefused) {
  {
    auto registration = begin("s1");
    // The fake throws while the registry unregisters its last session under the lock, so the lock
    // is marked just as by a failed holder.
    transport.fail_next = true;
    // The failure leaves the registration's destructor, which reports nothing.
  }
  const auto refused = registry.begin_player_host_session("s2");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), kPlayerHostRegistryUnavailable);
}

TEST_F(RegistryTest, AMarkedLockAnswersAsEachOperationSays) {
  const testing::TempDir folder;
  logs::set_session_log_path(logs, folder.path());
  // The entry is filled in before the lock is marked, because setters have no effect afterwards.
  auto hunt = begin_hosted("hunt", SessionKind::hosted_hunt, 42, 5);
  hunt.release();
  auto receiver = take_stop_receiver(hunt);
  registry.attach_session_status("hunt", make_hosted_session_status({.hunt_id = "h"}));
  PlayerHostRegistryTestAccess::mark_lock(registry);

  EXPECT_EQ(error_of(registry.begin_player_host_session("new")), kPlayerHostRegistryUnavailable);
  process.launcher_closing = true;
  // The closing flag goes before the marked lock: the same call now reports the closing launcher
  // instead of the unavailable registry.
  EXPECT_EQ(error_of(registry.begin_player_host_session("new")), kLauncherClosingNoSession);
  // From here on the calls that would change the table must leave it as it is, which the snapshot
  // at the end checks.
  registry.set_session_generation("hunt", 6);
  registry.set_session_kind("hunt", SessionKind::hosted_realm_hub, MapKind::training, true);
  auto [sender, refresh] = make_channel<bool>();
  registry.set_peer_refresh_stop("hunt", std::move(sender));
  // The sender is not stored but dropped, so its receiver is closed as it would be for an unknown
  // id.
  EXPECT_TRUE(refresh.closed());
  registry.attach_session_status("hunt", make_hosted_session_status({.hunt_id = "replaced"}));
  registry.unregister_player_host_session("hunt");
  registry.shutdown_transport_if_idle();

  // The queries answer as if no session were there, although the entry is still in the table.
  EXPECT_FALSE(registry.is_player_host_session_registered("hunt"));
  EXPECT_EQ(registry.find_running_host_session(), std::nullopt);
  EXPECT_EQ(error_of(registry.stop_player_host_session("hunt", 5)), kPlayerHostRegistryUnavailable);
  EXPECT_EQ(registry.stop_all_player_host_sessions(), 0u);
  EXPECT_FALSE(receiver.try_receive().has_value());
  // A marked lock counts as no sessions left, so the exit handling does not wait for a table it
  // cannot read.
  EXPECT_TRUE(registry.wait_player_host_sessions_gone(0ms));
  EXPECT_FALSE(registry.request_peer_refresh("hunt", 5));
  RegistryHostSessions host_sessions(registry, transport);
  EXPECT_FALSE(host_sessions.find_running_host_session());
  EXPECT_EQ(host_sessions.stop_all_player_host_sessions(), 0u);
  EXPECT_TRUE(host_sessions.wait_player_host_sessions_gone(0ms));

  // The snapshot reads the table anyway: the entry stayed, and no setter changed it.
  const auto views = registry.player_host_sessions_snapshot();
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0].hunt_id, "h");
  // Still the 5 from the setup and not the 6 set after the mark.
  EXPECT_EQ(views[0].generation, 5u);
  EXPECT_EQ(views[0].session_kind, SessionKind::hosted_hunt);
  // Neither the unregister call nor the idle call unloaded the module, and although the launcher
  // is closing, no count-down line was written.
  EXPECT_EQ(transport.shutdowns, 0);
  EXPECT_FALSE(receiver.closed());
  EXPECT_TRUE(exit_log().empty());
  // The single line comes from the second attach; the one made before the mark was accepted
  // silently.
  EXPECT_EQ(log_messages(folder / "launcher.log"),
            std::vector<std::string>{
                "p2p status: no registration for session=hunt; its peers are not listed"});
}

// --- Waiting and the exit handling's view -------------------------------------------------------

TEST_F(RegistryTest, WaitingAnswersAtOnceWhenEmptyAndFalseWhenASessionNeverEnds) {
  EXPECT_TRUE(registry.wait_player_host_sessions_gone(0ms));
  auto registration = begin("stuck");
  // The registration lives until the end of the test, so the wait has to run out and say false.
  EXPECT_FALSE(registry.wait_player_host_sessions_gone(120ms));
  RegistryHostSessions host_sessions(registry, transport);
  EXPECT_FALSE(host_sessions.wait_player_host_sessions_gone(0ms));
  // This call goes straight to the module: "stuck" is still registered, and the shutdown is
  // counted all the same.
  host_sessions.shutdown_transport_module();
  EXPECT_EQ(transport.shutdowns, 1);
}

// Supervisors on threads of their own, each ending its session when told to stop, as the exit
// clean-up drives them: stop every session, then wait for the table to empty.
TEST_F(RegistryTest, TheWaiterIsReleasedWhenTheLastSupervisorUnregisters) {
  constexpr int kSessions = 4;
  std::vector<std::jthread> supervisors;
  for (int i = 0; i < kSessions; ++i) {
    auto registration = begin("s" + std::to_string(i));
    auto receiver = take_stop_receiver(registration);
    // The thread takes a copy of the id and owns the receiver, while the registration stays behind
    // in the loop body.
    supervisors.emplace_back(
        [this, id = registration.session_id(), r = std::move(receiver)]() mutable {
          // A wait that times out starts over, so only a stop lets the supervisor go on to
          // unregister.
          while (!r.receive_for(60s).has_value()) {
          }
          registry.unregister_player_host_session(id);
        });
    // From here the supervisor alone ends the session. Without the release, the registration would
    // unregister it at the end of this loop round, before a stop was sent.
    registration.release();
  }
  // Set before the stops go out, because only sessions unregistered while the launcher is closing
  // write a count-down line.
  process.launcher_closing = true;
  RegistryHostSessions host_sessions(registry, transport);
  std::atomic<bool> drained{false};
  // The waiter may start before or after the stops, and both orders must end in true. The 600
  // seconds are only an upper limit.
  std::jthread waiter([&] { drained = host_sessions.wait_player_host_sessions_gone(600s); });
  EXPECT_EQ(host_sessions.stop_all_player_host_sessions(), static_cast<std::uint32_t>(kSessions));
  waiter.join();
  EXPECT_TRUE(drained);
  // Clearing the vector joins the threads, so no supervisor is still inside its unregister call
  // when the shutdowns and the log are read.
  supervisors.clear();
  EXPECT_EQ(transport.shutdowns, 1);
  // The lines are written under the lock, so the file counts down in order.
  const auto lines = exit_log();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kSessions));
  for (int i = 0; i < kSessions; ++i) {
    // With four sessions the first line ends in remaining=3 and the last in remaining=0. Which
    // session writes which line is left open.
    EXPECT_TRUE(lines[i].ends_with(" remaining=" + std::to_string(kSessions - 1 - i))) << lines[i];
  }
}

// Threads begin, stop and unregister sessions under shared ids while others stop everything and
// take snapshots: one holder per id at a time, every stop of the running generation arrives, no
// session begins while the module unloads, and the table ends empty.
TEST_F(RegistryTest, ThreadsBeginStopAndUnregisterSessionsTogether) {
  constexpr int kWorkers = 8;
  constexpr int kRounds = 300;
  constexpr int kIds = 4;
  // One counter per shared id, telling how many workers believe they hold that id at the moment.
  std::atomic<int> holders[kIds] = {};
  std::atomic<int> overlaps{0}, lost_stops{0}, began_while_unloading{0}, began{0}, bad_views{0};
  std::atomic<bool> done{false};
  {
    std::jthread stopper([&] {
      while (!done) {
        (void)registry.stop_all_player_host_sessions();
        for (const auto& view : registry.player_host_sessions_snapshot()) {
          // Each status carries its session id as hunt_id, so a view put together from two
          // different sessions would show up here.
          if (view.hunt_id != view.session_id) ++bad_views;
        }
        (void)registry.find_running_host_session();
      }
    });
    std::vector<std::jthread> workers;
    for (int w = 0; w < kWorkers; ++w) {
      workers.emplace_back([&, w] {
        for (int round = 0; round < kRounds; ++round) {
          // Eight workers share four ids, so they compete: in round 0, workers 0 and 4 both ask
          // for "s0".
          const int slot = (w + round) % kIds;
          const std::string id = "s" + std::to_string(slot);
          auto registration = registry.begin_player_host_session(id);
          // A refusal is normal here, as another worker may hold the id, so the round is skipped.
          if (!registration) continue;
          // Read right after a successful begin. The registry must not let a session in until the
          // module has finished unloading.
          if (transport.unloading) ++began_while_unloading;
          ++began;
          // fetch_add returns the count before the addition, so anything but 0 means that another
          // worker still holds the id.
          if (holders[slot].fetch_add(1) != 0) ++overlaps;
          // Gives each worker and round a number of its own, from 1 (worker 0, round 0) to 2400
          // (worker 7, round 299), so that a stop cannot match an earlier holder of the id.
          const auto generation = static_cast<std::uint32_t>(w * kRounds + round + 1);
          registry.set_session_generation(id, generation);
          registry.set_session_kind(id, SessionKind::hosted_hunt, MapKind::other, false);
          registry.attach_session_status(id, make_hosted_session_status({.hunt_id = id}));
          auto receiver = take_stop_receiver(*registration);
          // The stopper thread may have put its own stops in the same channel. That does no harm,
          // since the check only needs one message to be there after a successful stop.
          if (!registry.stop_player_host_session(id, generation).has_value() ||
              !receiver.try_receive().has_value()) {
            ++lost_stops;
          }
          // Given back before the session is unregistered. Afterwards another worker could begin
          // the id at once and count a false overlap.
          holders[slot].fetch_sub(1);
          // Even rounds unregister by id and odd rounds through the destructor, so both ways run
          // against each other.
          if (round % 2 == 0) {
            registration->release();
            registry.unregister_player_host_session(id);
          }
          // Otherwise dropping the registration unregisters.
        }
      });
    }
    // Joins the workers first, so the stopper keeps running as long as they do. The flag must then
    // be set before the block ends, or joining the stopper would hang.
    workers.clear();
    done = true;
  }
  // Without this check the zeros below would also hold if no session had ever begun.
  EXPECT_GT(began, 0);
  EXPECT_EQ(overlaps, 0);
  EXPECT_EQ(lost_stops, 0);
  EXPECT_EQ(began_while_unloading, 0);
  EXPECT_EQ(bad_views, 0);
  EXPECT_TRUE(registry.wait_player_host_sessions_gone(0ms));
  // The exact number depends on how the threads interleave, but the last unregistering empties the
  // table and so unloads at least once.
  EXPECT_GE(transport.shutdowns, 1);
}

// The exit clean-up sets launcher_closing and then stops every session: a session that begins
// meanwhile is either refused or reached by that stop, never left running unaddressed.
TEST_F(RegistryTest, ASessionBeginningWhileTheLauncherClosesIsStoppedOrRefused) {
  constexpr int kWorkers = 4;
  std::mutex mutex;
  std::vector<StopReceiver> receivers;  // guarded by mutex
  std::atomic<bool> go{false};
  {
    std::vector<std::jthread> workers;
    for (int w = 0; w < kWorkers; ++w) {
      workers.emplace_back([&, w] {
        while (!go) std::this_thread::yield();
        // Worker and counter make each id new, such as "w0-0" and "w0-1". A begin can therefore
        // not fail on a taken id, and the closing launcher is the one refusal expected.
        for (int i = 0;; ++i) {
          auto registration =
              registry.begin_player_host_session("w" + std::to_string(w) + "-" + std::to_string(i));
          if (!registration) {
            EXPECT_EQ(registration.error(), kLauncherClosingNoSession);
            return;
          }
          // The registration ends with this loop round, but the entry has to stay in the table for
          // the stop to find it.
          registration->release();
          std::lock_guard lock(mutex);
          // A stop sent between the begin and this line is not lost, because it waits in the
          // channel until the receiver is read.
          receivers.push_back(take_stop_receiver(*registration));
        }
      });
    }
    go = true;
    while (true) {
      // Locked anew in each pass, so that the workers can add their receivers between two looks.
      std::lock_guard lock(mutex);
      if (receivers.size() >= 50) break;
    }
    // The flag has to come before the stop. A session that got in earlier is in the table and is
    // reached; in the reverse order one could begin after the stop and before the flag, and be
    // missed.
    process.launcher_closing = true;
    (void)registry.stop_all_player_host_sessions();
  }
  std::size_t unaddressed = 0;
  // The workers were joined at the end of the block above, so the receivers can be read without
  // the mutex.
  for (auto& receiver : receivers) {
    if (!receiver.try_receive().has_value()) ++unaddressed;
  }
  EXPECT_EQ(unaddressed, 0u);
}

}  // namespace
}  // namespace ql::coop
