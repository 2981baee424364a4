// The realm host panel's view: its JSON for a stopped host and for an online host with a hub,
// training, hunts and players, the limits in force, the cached hosted realm (fetched against the
// fake backend's in-memory realm, kept through a failed fetch), the panel status line and the
// "realm-notice" event.
#include "coop/realm/host_view.hpp"

#include <gmock/gmock.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "testing/support/temp_dir.hpp"
#include "testing/support/test_clock.hpp"
#include "tests/coop/realm_fixture.hpp"

namespace ql::coop {
namespace {

using ::ql::testing::FakeRealmPlayer;
using ::ql::testing::realm_error_reply;
using ::testing::ElementsAre;

// Memory is given in bytes and the view reports MiB, so 16 * kGiB is expected as 16384 in the
// JSON.
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// Resetting `status` makes the memory query fail; otherwise it answers the stored figures, which a
// test may change between refreshes.
class FakeMemory final : public platform::MemoryStatusSource {
 public:
  std::expected<platform::MemoryStatus, platform::OsError> memory_status() const override {
    if (!status) return std::unexpected(platform::OsError{});
    return *status;
  }
  // The 3 bytes above 5 GiB check the rounding: the expected free memory is 5120 MiB exactly, so a
  // part of a MiB is dropped.
  std::optional<platform::MemoryStatus> status = platform::MemoryStatus{
      .total_physical_bytes = 16 * kGiB, .available_physical_bytes = 5 * kGiB + 3};
};

// Hands out a copy of `snapshot`, so a test edits its entries between refreshes and the next
// refresh sees the change.
class FakeSessions final : public HostedSessionsSource {
 public:
  std::vector<HostedSessionView> hosted_sessions_snapshot() override { return snapshot; }
  std::vector<HostedSessionView> snapshot;
};

// A pid of 0 stands for no running game. With any other pid the view may list the host as a
// player.
class FakeGame final : public LaunchedGameSource {
 public:
  std::uint32_t launched_game_pid() const override { return pid; }
  std::uint32_t pid = 0;
};

// The folder is fixed at construction, while `selected` can change between refreshes to show that
// the limits are looked up again by server id.
class FakeLimitsEnv final : public RealmLimitsEnv {
 public:
  explicit FakeLimitsEnv(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::expected<std::filesystem::path, std::string> data_folder() const override { return folder_; }
  std::string selected_server_id() const override { return selected; }
  std::string selected = "official";

 private:
  std::filesystem::path folder_;
};

class RecordingSink final : public RealmNoticeSink {
 public:
  void emit_realm_notice_event(std::string_view event, const RealmNotice& notice) override {
    // The event name arrives as a view, so it is copied into a string that outlives the call.
    events.emplace_back(std::string(event), notice);
  }
  std::vector<std::pair<std::string, RealmNotice>> events;
};

// Leaves `host_admitted_at` unset, which means the host is not known to be in this session. Tests
// that place the host here set it afterwards.
HostedSessionView hub_entry(std::string id, MapKind map_kind,
                            std::map<std::string, HostedPlayer> players = {}) {
  return {.session_id = std::move(id),
          .hunt_id = "hub-def",
          .started_at = "2026-03-01 12:00:00",
          .players = std::move(players),
          .map_kind = map_kind,
          .session_kind = SessionKind::hosted_realm_hub};
}

// With `realm` false the entry is a hunt that isn't the realm's: the view leaves it out of its
// hunts and players but still counts it as an active server.
HostedSessionView hunt_entry(std::string id, bool realm,
                             std::map<std::string, HostedPlayer> players = {}) {
  // Built before the return statement because `id` is moved from there.
  std::string hunt_id = "hunt-" + id;
  return {.session_id = std::move(id),
          .hunt_id = std::move(hunt_id),
          .players = std::move(players),
          .realm_session = realm,
          .session_kind = SessionKind::hosted_hunt};
}

class RealmHostViewTest : public RealmHostFixture {
 protected:
  // Bo has a name and acc-cy has none, so a listed player can be checked both with a display name
  // and with null. The ban shows up in the view once the realm has been fetched.
  RealmHostViewTest() {
    realm.add_member({.account_id = "acc-bo", .display_name = "Bo"});
    realm.add_member({.account_id = "acc-cy"});
    realm.add_ban({.account_id = "acc-dee",
                   .display_name = "Dee",
                   .reason = "griefing",
                   .at = std::string(::ql::testing::kFakeRealmTime)});
  }

  // Without the application the pointer is null: nothing is fetched and the saved limits aren't
  // read. All refreshes of a test share `cache`, so a realm fetched by one call can be shown by
  // the next.
  RealmHostView refresh(bool with_app, bool force = false) {
    const RealmViewApp view_app{app, limits_env};
    return refresh_realm_host_status(cache, env, with_app ? &view_app : nullptr, force);
  }
  std::string json(bool with_app, bool force = false) {
    return write_realm_host_view(refresh(with_app, force)).value_or("<none>");
  }
  // Counts the fetches of the hosted realm at the fake backend, which tells a cached answer from a
  // new one.
  std::size_t mine_fetches() const {
    return fake.requests_to(::ql::testing::kRealmMinePath).size();
  }

  // Puts the host online with limits unlike both the defaults and the saved ones, so the source of
  // the capacity can be told. The hub record gets no start time; one that the view shows comes
  // from the session's own entry. The lock ends on return, before a refresh reads the state.
  void go_online(std::string hub_id, HubSessionStatus status = HubSessionStatus::running) {
    auto state = hosting.realm_host_state().lock();
    state->phase = RealmHostPhase::online;
    state->hub =
        HubSessionRecord{.session_id = std::move(hub_id), .started_at = {}, .status = status};
    state->host_account = make_host_account("acc-ada", "Ada");
    state->limits = {.max_players = 24, .max_servers = 4, .afk_seconds = 900};
  }

  ::ql::testing::TempDir dir{"ql-realm-view"};
  // The order of the members matters: `hosting` takes `memory`, and `env` takes `hosting`,
  // `sessions`, `game` and `clock`, so those are built first and destroyed last.
  FakeMemory memory;
  RealmHosting hosting{memory};
  FakeSessions sessions;
  FakeGame game;
  testing::TestClock clock;
  FakeLimitsEnv limits_env{dir.path()};
  RealmViewEnv env{hosting, sessions, game, clock};
  RealmHostViewCache cache;
};

// The memory figures are known without the application, so the server limit is 6 here and falls to
// 1 when the query fails. The player limit of 16 doesn't depend on memory.
TEST_F(RealmHostViewTest, StoppedHostWithoutTheApplicationShowsTheDefaults) {
  EXPECT_EQ(json(false),
            R"({"state":"stopped","notice":null,"noticeKind":"info","realm":null,"hub":null,)"
            R"("training":null,"hunts":[],"players":[],"bans":[],"capacity":{"maxServers":6,)"
            R"("activeServers":0,"maxPlayers":16,"afkSeconds":null,"freeMemMiB":5120,)"
            R"("totalMemMiB":16384}})");
  EXPECT_EQ(mine_fetches(), 0u);

  // A failed memory query: no memory and the server limit of no memory.
  memory.status.reset();
  const auto view = refresh(false);
  EXPECT_EQ(view.capacity, (RealmCapacity{.max_servers = 1, .max_players = 16}));
}

TEST_F(RealmHostViewTest, StoppedHostShowsTheRealmAndTheSelectedServersSavedLimits) {
  // Two servers have limits saved, and the view must take 10, 3 and 600 from "official", the
  // selected one.
  ASSERT_TRUE(save_realm_limits(dir.path(), {{"official", {10, 3, 600}}, {"other", {5, 2, 0}}}));
  set_realm_host_error(hosting, "Couldn't start.");
  EXPECT_EQ(json(true),
            R"({"state":"stopped","notice":"Couldn't start.","noticeKind":"error",)"
            R"("realm":{"name":"ember-hall","serving":false,"joinPolicy":"INVITE_ONLY",)"
            R"("joinRequestCount":0},"hub":null,"training":null,"hunts":[],"players":[],)"
            R"("bans":[{"accountId":"acc-dee","displayName":"Dee","reason":"griefing",)"
            R"("at":"2026-03-01T12:00:00Z"}],"capacity":{"maxServers":3,"activeServers":0,)"
            R"("maxPlayers":10,"afkSeconds":600,"freeMemMiB":5120,"totalMemMiB":16384}})");

  // No entry for the selected server: the defaults; a server without limits saved is not
  // given another server's.
  limits_env.selected = "unsaved";
  // The clock hasn't moved, so the realm may come from the cache, yet the capacity changes at
  // once: the limits are read anew and not kept with the realm.
  EXPECT_EQ(
      refresh(true).capacity,
      (RealmCapacity{
          .max_servers = 6, .max_players = 16, .free_mem_mib = 5120, .total_mem_mib = 16384}));
  // A damaged limits file gives the defaults too.
  limits_env.selected = "official";
  // Opening the stream truncates the file, and the temporary closes at the end of the statement,
  // so the damaged text is on disk before the refresh.
  std::ofstream(dir.path() / kRealmLimitsFileName) << "{not json";
  EXPECT_EQ(refresh(true).capacity.max_players, 16u);
}

TEST_F(RealmHostViewTest, OnlineHostListsItsSessionsAndPlayers) {
  go_online("hub-1");
  // Needed for the host to be listed: its admission times below count only while a game runs.
  game.pid = 4242;
  // The hub's player count is 3: acc-bo, acc-zed and the host.
  auto hub = hub_entry("hub-1", MapKind::hub_town,
                       {{"acc-bo", {"t1", "relay"}}, {"acc-zed", {"t2", std::nullopt}}});
  hub.host_admitted_at = "2026-03-01 12:00:05";
  // acc-cy is a member without a name, so its display name is null, as it is for acc-zed, who is
  // no member.
  auto training = hub_entry("tr-1", MapKind::training, {{"acc-cy", {"t3", "direct"}}});
  training.started_at.reset();
  auto hunt = hunt_entry("hu-1", true, {{"acc-bo", {"t4", std::nullopt}}});
  hunt.host_admitted_at = "2026-03-01 12:00:01";  // earlier than the hub's: the host is there
  // "private" is no realm hunt: it appears in neither the hunts nor the players, though
  // activeServers is 4, one for every entry here.
  sessions.snapshot = {hub, training, hunt_entry("private", false, {{"acc-x", {"t5", {}}}}), hunt};
  set_realm_host_notice(hosting, "Hosting is online.");

  // Players come by session, hub first, then training, then the hunts, with the host ahead of the
  // others in its session. acc-bo is in two sessions and is listed twice. The host's name comes
  // from its account and not from the members.
  EXPECT_EQ(
      json(true),
      R"({"state":"online","notice":"Hosting is online.","noticeKind":"info",)"
      R"("realm":{"name":"ember-hall","serving":true,"joinPolicy":"INVITE_ONLY",)"
      R"("joinRequestCount":0},)"
      R"("hub":{"sessionId":"hub-1","state":"RUNNING","startedAt":"2026-03-01 12:00:00",)"
      R"("players":3},"training":{"sessionId":"tr-1","state":"RUNNING","players":1},)"
      R"("hunts":[{"sessionId":"hu-1","huntId":"hunt-hu-1","state":"RUNNING","players":1}],)"
      R"("players":[)"
      R"({"accountId":"acc-ada","displayName":"Ada","where":{"kind":"HUB","sessionId":"hub-1",)"
      R"("huntId":null},"since":"2026-03-01 12:00:05","route":null},)"
      R"({"accountId":"acc-bo","displayName":"Bo","where":{"kind":"HUB","sessionId":"hub-1",)"
      R"("huntId":null},"since":"t1","route":"relay"},)"
      R"({"accountId":"acc-zed","displayName":null,"where":{"kind":"HUB","sessionId":"hub-1",)"
      R"("huntId":null},"since":"t2","route":null},)"
      R"({"accountId":"acc-cy","displayName":null,"where":{"kind":"TRAINING","sessionId":"tr-1",)"
      R"("huntId":null},"since":"t3","route":"direct"},)"
      R"({"accountId":"acc-bo","displayName":"Bo","where":{"kind":"HUNT","sessionId":"hu-1",)"
      R"("huntId":"hunt-hu-1"},"since":"t4","route":null}],)"
      R"("bans":[{"accountId":"acc-dee","displayName":"Dee","reason":"griefing",)"
      R"("at":"2026-03-01T12:00:00Z"}],)"
      R"("capacity":{"maxServers":4,"activeServers":4,"maxPlayers":24,"afkSeconds":900,)"
      R"("freeMemMiB":5120,"totalMemMiB":16384}})");
}

TEST_F(RealmHostViewTest, TheHostIsListedOnlyWhileItsGameRunsAndItsAdmissionIsKnown) {
  go_online("hub-1");
  auto hub = hub_entry("hub-1", MapKind::hub_town);
  hub.host_admitted_at = "b";
  auto hunt = hunt_entry("hu-1", true);
  // The latest admission decides where the host is. The comparison goes by text, so the tie needs
  // this rule: "b" against "b" gives the hunt.
  hunt.host_admitted_at = "b";  // equal text: the later entry wins
  sessions.snapshot = {hub, hunt};

  EXPECT_TRUE(refresh(false).players.empty());  // no game runs
  game.pid = 7;
  auto players = refresh(false).players;
  ASSERT_EQ(players.size(), 1u);
  EXPECT_EQ(players[0].where, (PlayerPlace{"HUNT", "hu-1", "hunt-hu-1"}));
  // The host is counted where it was placed, so the hub has 0 players although its entry also has
  // an admission time.
  EXPECT_EQ(refresh(false).hub->players, 0u);

  // With the hunt's admission unknown, the hub's is the one left and the host moves back there.
  sessions.snapshot[1].host_admitted_at.reset();
  players = refresh(false).players;
  ASSERT_EQ(players.size(), 1u);
  EXPECT_EQ(players[0].where.kind, "HUB");
}

TEST_F(RealmHostViewTest, TheHubComesFromTheLaterEntryOrFromTheStateRecord) {
  // The state record names "hub-2" as restarting, and the view shows that status with the start
  // time from the entry.
  go_online("hub-2", HubSessionStatus::restarting);
  // Two hub entries and two training entries. The hub is the later one, with its own single
  // player, while training keeps the first id and adds up the players of both: 1 + 2 = 3. "hub-2"
  // has the map kind `other`, so an entry need not be `hub_town` to be the hub.
  sessions.snapshot = {hub_entry("hub-1", MapKind::hub_town, {{"a", {"t", {}}}}),
                       hub_entry("hub-2", MapKind::other, {{"b", {"t", {}}}}),
                       hub_entry("tr-1", MapKind::training, {{"c", {"t", {}}}}),
                       hub_entry("tr-2", MapKind::training, {{"d", {"t", {}}}, {"e", {"t", {}}}})};
  auto view = refresh(false);
  EXPECT_EQ(view.hub, (HubSummary{"hub-2", "RESTARTING", "2026-03-01 12:00:00", 1}));
  EXPECT_EQ(view.training, (TrainingSummary{"tr-1", "RUNNING", 3}));
  // The list still holds the player of "hub-1", the entry not shown as the hub: five players from
  // four sessions.
  EXPECT_EQ(view.players.size(), 5u);
  EXPECT_EQ(view.capacity.active_servers, 4u);

  // A hub record with no registry entry yet: its status, no start time, no players; serving
  // only while online with a running hub.
  sessions.snapshot.clear();
  struct Case {
    RealmHostPhase phase;
    HubSessionStatus status;
    bool serving;
  };
  for (const Case& c : {Case{RealmHostPhase::online, HubSessionStatus::running, true},
                        Case{RealmHostPhase::online, HubSessionStatus::stopping, false},
                        Case{RealmHostPhase::restarting, HubSessionStatus::running, false}}) {
    {
      // The inner block releases the lock before the refresh, which reads the same state.
      auto state = hosting.realm_host_state().lock();
      state->phase = c.phase;
      state->hub->status = c.status;
    }
    // The clock stands still in this loop, so later rounds use the cached realm. `serving` still
    // follows the phase and the hub's status, so it is worked out at every refresh and isn't
    // cached.
    view = refresh(true);
    EXPECT_EQ(view.hub, (HubSummary{"hub-2", std::string(hub_session_status_word(c.status)),
                                    std::nullopt, 0}));
    ASSERT_TRUE(view.realm);
    EXPECT_EQ(view.realm->serving, c.serving);
  }
}

// With the fixture's "Bo", the member list has three entries for acc-bo: "Bo", "Bobby" and one
// without a name. The last one doesn't erase the name found before it.
TEST_F(RealmHostViewTest, TheLastNamedEntryOfAMemberGivesItsName) {
  realm.add_member({.account_id = "acc-bo", .display_name = "Bobby"});
  realm.add_member({.account_id = "acc-bo"});
  go_online("hub-1");
  sessions.snapshot = {hub_entry("hub-1", MapKind::hub_town, {{"acc-bo", {"t", {}}}})};
  EXPECT_EQ(refresh(true).players.at(0).display_name, "Bobby");
}

TEST_F(RealmHostViewTest, AFailedFetchKeepsTheLastRealmAndTheViewStillAnswers) {
  // Never fetched and the backend refuses: no realm, the notice still shown.
  fake.push("GET", std::string(::ql::testing::kRealmMinePath),
            realm_error_reply(500, "INTERNAL", "Boom."));
  set_realm_host_error(hosting, "The hub stopped.");
  auto view = refresh(true);
  EXPECT_EQ(view.realm, std::nullopt);
  EXPECT_EQ(view.notice, (RealmHostNotice{"The hub stopped.", RealmHostNoticeKind::error}));
  EXPECT_THAT(write_realm_host_view(view).value_or(""),
              ::testing::StartsWith(R"({"state":"stopped","notice":"The hub stopped.",)"
                                    R"("noticeKind":"error","realm":null,)"));

  // The next forced refresh reads the realm; a later failure keeps it, bans included.
  ASSERT_TRUE(refresh(true, true).realm);
  // The reply has status 200 but repeats a key, and that counts as a failed fetch just as a
  // refusal does.
  fake.push("GET", std::string(::ql::testing::kRealmMinePath),
            ::ql::testing::Reply::json(200, R"({"hosted":{"name":"x","name":"y"}})"));
  view = refresh(true, true);
  ASSERT_TRUE(view.realm);
  EXPECT_EQ(view.realm->name, "ember-hall");
  EXPECT_EQ(view.bans.size(), 1u);
  // The refused fetch, the good one and the one with the repeated key: a failure uses up a request
  // like any other.
  EXPECT_EQ(mine_fetches(), 3u);

  // Hosting no realm any more is an answer like any other.
  realm.set_name("");
  EXPECT_EQ(refresh(true, true).realm, std::nullopt);
}

TEST_F(RealmHostViewTest, AnUnforcedRefreshFetchesAgainAfterTenWholeSeconds) {
  refresh(true);
  ASSERT_EQ(mine_fetches(), 1u);
  // 9.9 seconds are 9 whole seconds, which is less than ten, so the cached realm is still used.
  clock.advance(std::chrono::milliseconds(9'900));
  refresh(true);
  EXPECT_EQ(mine_fetches(), 1u);
  refresh(false, true);  // without the application nothing is fetched
  EXPECT_EQ(mine_fetches(), 1u);
  clock.advance(std::chrono::milliseconds(2'100));
  refresh(true, true);  // forced 2 seconds after
  EXPECT_EQ(mine_fetches(), 2u);
  clock.advance(std::chrono::milliseconds(10'000));
  // Exactly ten seconds after the forced fetch and 22 after the first: a forced fetch starts the
  // wait anew, and ten seconds sharp are enough.
  refresh(true);
  EXPECT_EQ(mine_fetches(), 3u);
}

TEST_F(RealmHostViewTest, ThePanelStatusLineIsWrittenOncePerChange) {
  const RealmHostLog log{.file = dir.path() / "realm-host.log", .clock = &clock};
  go_online("hub-1");
  sessions.snapshot = {hub_entry("hub-1", MapKind::hub_town, {{"a", {"t", {}}}}),
                       hunt_entry("hu-1", false)};
  // The cache remembers the last line, so the second call, with the same figures, writes nothing.
  realm_host_panel_status(cache, log, refresh(false));
  realm_host_panel_status(cache, log, refresh(false));
  // Sessions and players stay at 2 and 1; the move from hub=1 to training=1 is enough for a new
  // line. The hunt is not the realm's, so it counts under sessions while hunt stays 0.
  sessions.snapshot[0].map_kind = MapKind::training;
  realm_host_panel_status(cache, log, refresh(false));

  std::ifstream in(*log.file);
  std::vector<std::string> lines;
  // Keeps what follows the "] " that ends the time stamp.
  for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find("] ") + 2));
  EXPECT_THAT(
      lines, ElementsAre("panel status state=Online sessions=2 players=1 hub=1 training=0 hunt=0",
                         "panel status state=Online sessions=2 players=1 hub=0 training=1 hunt=0"));
}

TEST(RealmHostViewJson, TextsAreEscapedAndTextThatIsNotUtf8WritesNothing) {
  RealmHostView view;
  view.notice = RealmHostNotice{"a \"quote\"\n", RealmHostNoticeKind::info};
  EXPECT_THAT(write_realm_host_view(view).value_or(""),
              ::testing::HasSubstr(R"("notice":"a \"quote\"\n",)"));
  // The byte 0xFF never occurs in UTF-8, so the whole view is refused and no partial JSON is
  // returned.
  view.notice->text = "\xff";
  EXPECT_EQ(write_realm_host_view(view), std::nullopt);
}

TEST(RealmHostViewJson, JoinRequestsAnswer) {
  // A name or time that is unset is written as null, and so is the error when there is none; the
  // keys are never left out.
  EXPECT_EQ(
      write_join_requests_view({.requests = {{"a", "Al", "2026"}, {"b", {}, {}}}, .error = {}}),
      R"({"requests":[{"accountId":"a","displayName":"Al","at":"2026"},)"
      R"({"accountId":"b","displayName":null,"at":null}],"error":null})");
  EXPECT_EQ(write_join_requests_view({.requests = {}, .error = "Couldn't reach the server."}),
            R"({"requests":[],"error":"Couldn't reach the server."})");
}

TEST(RealmNoticeEvent, KnownCodesEmitTheirNoticeAndOthersNothing) {
  struct Case {
    std::string_view code;
    std::optional<RealmNotice> notice;
  };
  const RealmNotice offline{"HOST_OFFLINE", "The realm host went offline."};
  // Three host codes end in the same HOST_OFFLINE notice, so the code sent on isn't always the
  // code received. Codes match by exact case: "kicked" gives nothing.
  for (const Case& c : {Case{"KICKED", RealmNotice{"KICKED", "You were removed from the realm."}},
                        Case{"BANNED", RealmNotice{"BANNED", "You were banned from this realm."}},
                        Case{"HOST_OFFLINE", offline}, Case{"HOST_STOPPED", offline},
                        Case{"HOST_LEASE_LOST", offline}, Case{"kicked", std::nullopt},
                        Case{"UNKNOWN", std::nullopt}, Case{"", std::nullopt}}) {
    // A new sink for every case, so an event from an earlier code can't satisfy a later check.
    RecordingSink sink;
    emit_realm_notice(sink, c.code);
    if (c.notice) {
      ASSERT_EQ(sink.events.size(), 1u) << c.code;
      EXPECT_EQ(sink.events[0].first, "realm-notice");
      EXPECT_EQ(sink.events[0].second, *c.notice) << c.code;
    } else {
      EXPECT_TRUE(sink.events.empty()) << c.code;
    }
  }
}

}  // namespace
}  // namespace ql::coop
