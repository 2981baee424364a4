// The host's say over who joins the realm, end to end over HTTPS against the fake backend's
// in-memory realm: each action's request, its notice and its realm-host.log line, the refusals
// that send nothing, the backend's refusals, and the strict reading of the hosted realm's
// records.
#include "coop/realm/members.hpp"

#include <gmock/gmock.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "testing/support/temp_dir.hpp"
#include "testing/support/test_clock.hpp"
#include "tests/coop/realm_fixture.hpp"

namespace ql::coop {

// googletest finds a printer by argument-dependent lookup, which does not search the unnamed
// namespace below, so this overload stands outside it. With it a failed comparison shows the kind
// and the quoted text, for example error "That is not a player id.", instead of raw bytes.
void PrintTo(const RealmHostNotice& n, std::ostream* out) {
  *out << (n.kind == RealmHostNoticeKind::info ? "info" : "error") << " \"" << n.text << "\"";
}

namespace {

using ::ql::testing::FakeRealmPlayer;
using ::ql::testing::kFakeRealmTime;
using ::ql::testing::realm_error_reply;
using ::ql::testing::Reply;

// These are string views, so they are turned into std::string before an id is appended.
constexpr std::string_view kAddPath = "/launcher/v1/realms/mine/members/add";
constexpr std::string_view kSettingsPath = "/launcher/v1/realms/mine/settings";
constexpr std::string_view kRequestsPath = "/launcher/v1/realms/mine/requests";
// Ends in a slash, unlike kRequestsPath, so an id follows it directly while the request paths need
// a "/" put in first. The add path lies under this prefix too, but the member actions have one
// more step after the id, as in ".../members/<id>/kick".
constexpr std::string_view kMembersPrefix = "/launcher/v1/realms/mine/members/";

RealmHostNotice info_notice(std::string_view text) {
  return {std::string(text), RealmHostNoticeKind::info};
}
RealmHostNotice error_notice(std::string_view text) {
  return {std::string(text), RealmHostNoticeKind::error};
}

// Passed to the member actions that carry no data. It must be an empty object, not null, because
// kick and unban are expected to send the body "{}".
const core::OrderedJson kNoBody = core::OrderedJson::object();

// `count` copies of a character given as UTF-8.
std::string repeat(std::string_view character, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += character;
  return out;
}

// The host, signed in, with the hosting state, realm-host.log in a temporary folder, and the
// players Bram (a member), Cora (asking to join), Dag (banned) and Eli (a stranger).
class RealmMembers : public RealmHostFixture {
 protected:
  // add_account returns the account id, which the realm's records and the member actions use;
  // adding a player goes by display name instead. Eli gets an account but no record in the realm,
  // so actions on him meet a player the realm does not know.
  RealmMembers() {
    bram = accounts.add_account({.email = "bram@example.com", .display_name = "Bram"});
    cora = accounts.add_account({.email = "cora@example.com", .display_name = "Cora"});
    dag = accounts.add_account({.email = "dag@example.com", .display_name = "Dag"});
    eli = accounts.add_account({.email = "eli@example.com", .display_name = "Eli"});
    realm.add_member({.account_id = bram, .display_name = "Bram"});
    // The only pending request at the start. Tests that approve, deny or list rely on it, and it
    // must disappear when Cora becomes a member by another way.
    realm.add_request({.account_id = cora, .display_name = "Cora", .at = "2026-02-27T09:00:00Z"});
    realm.add_ban({.account_id = dag, .display_name = "Dag", .reason = "griefing", .at = "x"});
  }

  // Copies the notice out while the temporary from lock() still lives, which is until the end of
  // the full expression. Callers thus compare a copy and hold no lock during the next action.
  std::optional<RealmHostNotice> notice() { return hosting.realm_host_state().lock()->notice; }

  // The messages of realm-host.log, without their time stamps.
  std::vector<std::string> log_lines() const {
    // If the log file was never created, the stream does not open and the result is empty, so an
    // expectation of no lines holds for a missing file as well as for an empty one.
    std::ifstream in(*log.file);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
      // The stamp is exact to the millisecond because the log takes its time from the test clock,
      // whose start is moved by 123 ms below.
      EXPECT_TRUE(line.starts_with("[2025-12-14T08:13:20.123Z] ")) << line;
      // Cuts after the first "] ", which ends the stamp, so a later bracket in the message itself
      // would be kept.
      out.push_back(line.substr(line.find("] ") + 2));
    }
    return out;
  }

  // Every request the launcher sent to the realm (the account routes left out).
  std::vector<::ql::testing::LoggedRequest> realm_requests() const {
    // A read through mine() goes to the same path and would be counted here, so tests that count
    // or forbid requests with this helper do so without calling mine() first.
    std::vector<::ql::testing::LoggedRequest> out;
    for (auto& r : fake.requests()) {
      if (r.path.starts_with(::ql::testing::kRealmMinePath)) out.push_back(std::move(r));
    }
    return out;
  }

  // The realm as the panel's refresh reads it.
  std::optional<MineView> mine() {
    // There are three outcomes: no value when the request fails or the body does not read, a view
    // without a hosted realm, and a view with one. That is why callers assert both `hosted` and
    // `hosted->hosted` before they look inside.
    const auto answer = realm_backend_get(app, ::ql::testing::kRealmMinePath);
    if (!answer) return std::nullopt;
    return read_mine_view(answer->body);
  }

  // Account ids as handed out by the fake, not names. Paths and records are built from these.
  std::string bram, cora, dag, eli;
  ::ql::testing::TempDir dir;
  // Members are initialised in the order they are declared, so the order here matters: the log
  // needs the folder and the clock, and env needs the hosting state and the log.
  testing::TestClock clock{testing::TestClock::kWallStart + std::chrono::milliseconds(123)};
  RealmHostLog log{dir / "Logs/realm-host.log", &clock};
  RealmHosting hosting;
  RealmActionEnv env{app, hosting, log};
};

// --- adding a player by user name ---

struct AddCase {
  // Becomes the last part of the test's name, so it must be unique within its suite and made of
  // letters, digits or underscores.
  const char* name;
  std::string typed;
  // None: refused before sending. Else the user name sent.
  std::optional<std::string> sent;
};

// Prints the name alone, since the typed text may hold control characters or bytes that are not
// UTF-8.
void PrintTo(const AddCase& c, std::ostream* out) {
  *out << c.name;
}

// RealmMembers is a plain fixture, so the parameter comes in through WithParamInterface; the same
// pattern serves the other parameterised tests that need the backend.
class AddPlayerName : public RealmMembers, public ::testing::WithParamInterface<AddCase> {};

// One body covers both outcomes. A refused name must leave an error notice and nothing else; an
// accepted one is followed from the request through the notice and the log to the realm's member
// list.
TEST_P(AddPlayerName, IsTrimmedAndCheckedBeforeItIsSent) {
  const auto& c = GetParam();
  // An account of every name that is sent, so that the add succeeds.
  if (c.sent) accounts.add_account({.email = "new@example.com", .display_name = *c.sent});
  // An older notice is put in place so that the checks below also prove that the action replaces
  // it, whether it succeeds or refuses.
  hosting.realm_host_state().lock()->notice = info_notice("Earlier notice.");

  add_realm_player(env, c.typed);

  if (!c.sent) {
    EXPECT_EQ(notice(), error_notice(kEnterUsername));
    EXPECT_TRUE(realm_requests().empty());
    EXPECT_TRUE(log_lines().empty());
    return;
  }
  const auto sent = fake.requests_to(kAddPath);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  // The expected body is built with the JSON library so that any escaping agrees. It holds the
  // trimmed name, not the typed text.
  EXPECT_EQ(sent[0].body, nlohmann::json({{"username", *c.sent}}).dump());
  EXPECT_EQ(notice(), info_notice(*c.sent + " can now join your realm directly."));
  EXPECT_EQ(log_lines(), std::vector<std::string>{"realm player added by username"});
  const auto hosted = mine();
  ASSERT_TRUE(hosted && hosted->hosted);
  // Bram is already a member from the fixture, so the new player is looked for at the end of the
  // list, under the name that was sent.
  EXPECT_EQ(hosted->hosted->members.back().display_name, c.sent);
}

INSTANTIATE_TEST_SUITE_P(
    RealmMembers, AddPlayerName,
    ::testing::Values(
        AddCase{"Plain", "Fenna", "Fenna"},
        AddCase{"SurroundingBlanksRemoved", " \t Fenna Fox \u3000\n", "Fenna Fox"},
        AddCase{"SixtyFourCharacters", repeat("a", 64), repeat("a", 64)},
        AddCase{"SixtyFiveCharacters", repeat("a", 65), std::nullopt},
        AddCase{"SixtyFiveAfterTrimmingIsStillTooLong", " " + repeat("a", 65) + " ", std::nullopt},
        // 64 characters of 3 bytes each: counted as characters, not bytes.
        AddCase{"SixtyFourNonAsciiCharacters", repeat("\u96EA", 64), repeat("\u96EA", 64)},
        AddCase{"SixtyFiveNonAsciiCharacters", repeat("\u00E9", 65), std::nullopt},
        AddCase{"Empty", "", std::nullopt}, AddCase{"BlanksOnly", "    \t ", std::nullopt},
        AddCase{"TabInside", "Fen\tna", std::nullopt},
        AddCase{"NulInside", std::string("Fen\0na", 6), std::nullopt},
        AddCase{"DeleteInside", "Fen\x7Fna", std::nullopt},
        AddCase{"C1ControlInside", "Fen\u0085na", std::nullopt},
        // Not UTF-8: it cannot go into a JSON body, so it is refused like any other bad name.
        AddCase{"NotUtf8", "Fen\xFFna", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The add answer's body and the notice built from it (the name sent is "Bram").
struct AddAnswerCase {
  // Names the case in the test's name, under the same rules as in AddCase.
  const char* name;
  Reply reply;
  std::string notice;
};

void PrintTo(const AddAnswerCase& c, std::ostream* out) {
  *out << c.name;
}

class AddPlayerAnswer : public RealmMembers, public ::testing::WithParamInterface<AddAnswerCase> {};

TEST_P(AddPlayerAnswer, NamesThePlayerAndSaysWhetherTheyWereAlreadyIn) {
  const auto& c = GetParam();
  // The scripted reply is served instead of the in-memory realm's own answer, so it does not
  // matter here that Bram is already a member.
  fake.push("POST", std::string(kAddPath), c.reply);
  add_realm_player(env, "  Bram ");
  // at(0) throws if nothing was sent, which fails the test cleanly, where operator[] on an empty
  // vector would be undefined.
  EXPECT_EQ(fake.requests_to(kAddPath).at(0).body, R"({"username":"Bram"})");
  EXPECT_EQ(notice(), info_notice(c.notice));
  EXPECT_EQ(log_lines(), std::vector<std::string>{"realm player added by username"});
}

// The fallback for each answer that cannot be read or does not say `added` is false: the request
// succeeded, so the player can join now.
const char* const kNow = "Bram can now join your realm directly.";
// Needs a readable answer in which `added` is the boolean false; the text "false" or null is not
// enough.
const char* const kAlready = "Bram can already join your realm.";

// The two members of the answer are judged apart: with `added` false and `displayName` 7, the name
// falls back to the one sent but the player still counts as already in. A fault in the JSON as a
// whole discards both, so text after the object gives neither "Bo" nor "already". In the cut-short
// case the object has 15 characters and the padding 20, so half of the 35 still holds the complete
// object, and only noticing the missing rest can reject it.
INSTANTIATE_TEST_SUITE_P(
    RealmMembers, AddPlayerAnswer,
    ::testing::Values(
        AddAnswerCase{"AlreadyWithTheBackendsName",
                      Reply::json(200, R"({"added":false,"displayName":"Bram the Bold"})"),
                      "Bram the Bold can already join your realm."},
        AddAnswerCase{"AddedWithTheBackendsName",
                      Reply::json(201, R"({"added":true,"displayName":"Bram the Bold"})"),
                      "Bram the Bold can now join your realm directly."},
        AddAnswerCase{"EmptyNameIsTheSentName",
                      Reply::json(200, R"({"added":false,"displayName":""})"), kAlready},
        AddAnswerCase{"NameOfAnotherTypeIsTheSentName",
                      Reply::json(200, R"({"added":false,"displayName":7})"), kAlready},
        AddAnswerCase{"EmptyBody", Reply::json(200, ""), kNow},
        AddAnswerCase{"NoContent", Reply::json(204, ""), kNow},
        AddAnswerCase{"NotJson", Reply::html(200), kNow},
        AddAnswerCase{"AddedMissing", Reply::json(200, "{}"), kNow},
        AddAnswerCase{"AddedAsText", Reply::json(200, R"({"added":"false"})"), kNow},
        AddAnswerCase{"AddedNull", Reply::json(200, R"({"added":null})"), kNow},
        AddAnswerCase{"TopLevelFalse", Reply::json(200, "false"), kNow},
        // A member given twice is not read; the answer is read strictly or not at all.
        AddAnswerCase{"AddedTwice", Reply::json(200, R"({"added":false,"added":false})"), kNow},
        AddAnswerCase{"TextAfterTheJson",
                      Reply::json(200, R"({"added":false,"displayName":"Bo"} x)"), kNow},
        // The half that arrived reads as JSON, but a body cut short is not read.
        AddAnswerCase{"CutShort",
                      Reply::truncated(200, std::string(R"({"added":false})") + repeat(" ", 20)),
                      kNow}),
    [](const auto& info) { return std::string(info.param.name); });

// No scripted reply here: the fake realm itself finds Bram among its members, and the count shows
// that he is not entered twice.
TEST_F(RealmMembers, AddingAnExistingMemberSaysTheyCanAlreadyJoin) {
  add_realm_player(env, "Bram");
  EXPECT_EQ(notice(), info_notice(kAlready));
  EXPECT_EQ(realm.members().size(), 1u);
}

// A request left behind would offer the host a player who is already a member.
TEST_F(RealmMembers, AddingTakesThePlayersPendingRequestAway) {
  add_realm_player(env, "Cora");
  EXPECT_EQ(notice(), info_notice("Cora can now join your realm directly."));
  EXPECT_TRUE(realm.requests().empty());
}

// --- the backend refuses: every action's error notice is the refusal's sentence ---

TEST_F(RealmMembers, EveryRefusedActionShowsTheSentenceOfItsFailureAndLogsNothing) {
  // The actions are closures that capture by reference; they run inside this test, while the
  // fixture and the list are alive.
  struct Case {
    const char* name;
    std::function<void()> act;
    std::string notice;
  };
  // Each player is chosen so that the backend, not the launcher, refuses: the ids are well formed,
  // but Eli is in none of the lists, and Bram is a member without a pending request.
  const std::vector<Case> cases = {
      {"UnknownUser", [&] { add_realm_player(env, "Nobody"); }, "No player has that username."},
      {"BannedUser", [&] { add_realm_player(env, "Dag"); },
       "That player is banned from your realm."},
      {"KickNonMember",
       [&] { act_on_realm_member(env, eli, MemberAction::kick, kNoBody, kMemberKicked); },
       "That player is not a member of your realm."},
      {"UnbanNotBanned",
       [&] { act_on_realm_member(env, eli, MemberAction::unban, kNoBody, kBanLifted); },
       "That player is not banned."},
      {"ApproveNotPending",
       [&] { answer_join_request(env, eli, JoinRequestAnswer::approve, kRequestApproved); },
       "That request is no longer pending."},
      {"DenyNotPending",
       [&] { answer_join_request(env, bram, JoinRequestAnswer::deny, kRequestDenied); },
       "That request is no longer pending."},
  };
  for (const auto& c : cases) {
    // Reset before each case, because the last two expect the same sentence and the notice left by
    // the first would otherwise satisfy the second.
    hosting.realm_host_state().lock()->notice = info_notice("Earlier notice.");
    c.act();
    EXPECT_EQ(notice(), error_notice(c.notice)) << c.name;
  }
  // One request for each case shows that the refusals came from the backend and that none was
  // repeated or stopped before sending.
  EXPECT_EQ(realm_requests().size(), cases.size());
  EXPECT_TRUE(log_lines().empty());
}

// Shows where the sentence comes from: REALM_NOT_FOUND gets the launcher's own wording in place of
// "No realm.", MEMBER_IS_HOST passes the server's message on, an answer that is not JSON falls
// back to the status number, and no answer at all has its own sentence.
TEST_F(RealmMembers, ScriptedRefusalsAndNoAnswerReachTheNoticeAsTheirSentences) {
  const std::string kick = std::string(kMembersPrefix) + bram + "/kick";
  const std::vector<std::pair<Reply, std::string>> cases = {
      {realm_error_reply(404, "REALM_NOT_FOUND", "No realm."),
       "This account does not host a realm yet."},
      {realm_error_reply(409, "MEMBER_IS_HOST", "You can't remove yourself."),
       "You can't remove yourself."},
      {Reply::html(502), "The server refused the request (status 502)."},
      {Reply::closed(), "Couldn't reach the Velmora Games server."},
  };
  for (const auto& [reply, sentence] : cases) {
    // A closed connection is tried once more on a new one by the client.
    fake.push("POST", kick, reply);
    // Without a second scripted close the retry would reach the in-memory realm, which would
    // really remove Bram and turn the expected error into a success.
    if (reply.close_connection) fake.push("POST", kick, reply);
    act_on_realm_member(env, bram, MemberAction::kick, kNoBody, kMemberKicked);
    EXPECT_EQ(notice(), error_notice(sentence));
  }
  // Scripted replies never touch the in-memory realm, so Bram must still be there after all the
  // failed kicks.
  EXPECT_EQ(realm.members().size(), 1u);
  EXPECT_TRUE(log_lines().empty());
}

// Adding, banning and setting the policy report through the notice, while listing the requests
// hands the same sentence back in its answer.
TEST_F(RealmMembers, WithoutAHostedRealmEveryActionSaysSo) {
  realm.set_name("");
  const RealmHostNotice not_found = error_notice("This account does not host a realm yet.");

  add_realm_player(env, "Eli");
  EXPECT_EQ(notice(), not_found);
  ban_realm_member(env, eli, "spam");
  EXPECT_EQ(notice(), not_found);
  set_join_policy(env, "PUBLIC");
  EXPECT_EQ(notice(), not_found);
  EXPECT_EQ(
      list_join_requests(env),
      (JoinRequestsAnswer{.requests = {}, .error = "This account does not host a realm yet."}));
  EXPECT_TRUE(log_lines().empty());
}

// --- kick, ban and unban ---

TEST_F(RealmMembers, KickRemovesTheMember) {
  act_on_realm_member(env, bram, MemberAction::kick, kNoBody, kMemberKicked);
  const auto sent = fake.requests_to(std::string(kMembersPrefix) + bram + "/kick");
  ASSERT_EQ(sent.size(), 1u);
  // The body is an empty JSON object with its content type, not an empty body.
  EXPECT_EQ(sent[0].body, "{}");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_EQ(notice(), info_notice("The player was removed from the realm."));
  EXPECT_EQ(log_lines(), std::vector<std::string>{"realm member kick done"});
  // Read back over HTTPS through the launcher's own reader, so the check covers the record as well
  // as the fake's state.
  const auto hosted = mine();
  ASSERT_TRUE(hosted && hosted->hosted);
  EXPECT_TRUE(hosted->hosted->members.empty());
}

TEST_F(RealmMembers, UnbanLiftsTheBan) {
  act_on_realm_member(env, dag, MemberAction::unban, kNoBody, kBanLifted);
  EXPECT_EQ(fake.requests_to(std::string(kMembersPrefix) + dag + "/unban").at(0).body, "{}");
  EXPECT_EQ(notice(), info_notice("The ban was lifted."));
  EXPECT_EQ(log_lines(), std::vector<std::string>{"realm member unban done"});
  // Dag was the only banned player, so the list must now be empty.
  EXPECT_TRUE(realm.bans().empty());
  // Unbanned, the player can be added again.
  add_realm_player(env, "Dag");
  EXPECT_EQ(notice(), info_notice("Dag can now join your realm directly."));
}

struct BanCase {
  const char* name;
  // Absent and empty are separate inputs, yet both are expected to send "{}" with no `reason`
  // member.
  std::optional<std::string> reason;
  // The body sent; none: refused before sending.
  std::optional<std::string> body;
};

void PrintTo(const BanCase& c, std::ostream* out) {
  *out << c.name;
}

class BanReason : public RealmMembers, public ::testing::WithParamInterface<BanCase> {};

// A refused reason must stop the whole ban, not just be dropped: the host would otherwise ban
// someone without the reason they typed.
TEST_P(BanReason, IsCleanedOrRefusedBeforeTheBan) {
  const auto& c = GetParam();
  ban_realm_member(env, bram, c.reason);

  const auto sent = fake.requests_to(std::string(kMembersPrefix) + bram + "/ban");
  if (!c.body) {
    EXPECT_EQ(notice(),
              error_notice("The ban reason must be plain text of at most 200 characters."));
    EXPECT_TRUE(realm_requests().empty());
    EXPECT_TRUE(log_lines().empty());
    // Bram is still a member, so the refused ban had no effect on the realm.
    EXPECT_EQ(realm.members().size(), 1u);
    return;
  }
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, *c.body);
  EXPECT_EQ(notice(), info_notice("The player was banned from the realm."));
  EXPECT_EQ(log_lines(), std::vector<std::string>{"realm member ban done"});
  // The member became a ban, with the reason as it was sent.
  const auto hosted = mine();
  ASSERT_TRUE(hosted && hosted->hosted);
  EXPECT_TRUE(hosted->hosted->members.empty());
  // The result has two layers: the outer one says whether the reason was accepted, the inner one
  // whether there is a reason at all. For an absent or blank reason the outer layer holds a value
  // that is itself empty, so the assertion passes and `*cleaned` compares as no reason.
  const auto cleaned = validate_ban_reason(c.reason);
  ASSERT_TRUE(cleaned);
  // Contains rather than an exact list, because Dag's ban from the fixture is there too.
  EXPECT_THAT(hosted->hosted->bans,
              ::testing::Contains(BanView{.account_id = bram,
                                          .display_name = "Bram",
                                          .reason = *cleaned,
                                          .at = std::string(kFakeRealmTime)}));
}

INSTANTIATE_TEST_SUITE_P(
    RealmMembers, BanReason,
    ::testing::Values(BanCase{"NoReason", std::nullopt, "{}"}, BanCase{"EmptyReason", "", "{}"},
                      BanCase{"BlanksOnlyBanWithoutAReason", " \t\u00A0 ", "{}"},
                      BanCase{"TrimmedReason", "  spawn camping \n",
                              R"({"reason":"spawn camping"})"},
                      BanCase{"TwoHundredCharacters", repeat("r", 200),
                              nlohmann::json({{"reason", repeat("r", 200)}}).dump()},
                      BanCase{"TwoHundredNonAsciiCharacters", repeat("\u00DF", 200),
                              nlohmann::json({{"reason", repeat("\u00DF", 200)}}).dump()},
                      BanCase{"TwoHundredOneCharacters", repeat("r", 201), std::nullopt},
                      BanCase{"LineBreakInside", "spam\nspam", std::nullopt},
                      BanCase{"EscapeInside", "spam\x1B[31m", std::nullopt},
                      BanCase{"C1ControlInside", "spam\u009Bspam", std::nullopt},
                      BanCase{"NotUtf8", "spam\xC3", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// With both inputs bad, the notice names the reason; only once the reason is accepted does the bad
// id show. Neither call sends anything.
TEST_F(RealmMembers, TheBanReasonIsCheckedBeforeTheAccountId) {
  ban_realm_member(env, "not an id", repeat("r", 201));
  EXPECT_EQ(notice(), error_notice(kBanReasonInvalid));
  ban_realm_member(env, "not an id", "fine");
  EXPECT_EQ(notice(), error_notice(kNotPlayerId));
  EXPECT_TRUE(realm_requests().empty());
}

// Tests the rule by itself, without the fixture, so that the accepted value can be compared with
// both of its layers.
TEST(BanReasonRule, CleansOrRefuses) {
  using Result = std::expected<std::optional<std::string>, std::string>;
  // Accepted, but without a reason: the expected holds a value, and that value is an empty
  // optional. This differs from `refused`, which holds the error text.
  const Result none = std::optional<std::string>();
  const Result refused = std::unexpected(std::string(kBanReasonInvalid));
  EXPECT_EQ(validate_ban_reason(std::nullopt), none);
  // The em spaces count as blanks, so nothing is left after trimming.
  EXPECT_EQ(validate_ban_reason("\u2003 \u2003"), none);
  EXPECT_EQ(validate_ban_reason(" cheating "), Result(std::optional<std::string>("cheating")));
  // Blanks inside stay; 200 characters are counted after trimming.
  EXPECT_EQ(validate_ban_reason("  " + repeat("x y", 66) + "zz  "),
            Result(std::optional<std::string>(repeat("x y", 66) + "zz")));
  // 67 times 3 is 201, one over the limit.
  EXPECT_EQ(validate_ban_reason(repeat("x y", 67)), refused);
  EXPECT_EQ(validate_ban_reason("tab\there"), refused);
}

// --- the player id rule ---

struct IdCase {
  const char* name;
  std::string id;
  // What is_player_id must answer, and also whether the five actions below may send anything.
  bool accepted;
};

void PrintTo(const IdCase& c, std::ostream* out) {
  *out << c.name;
}

class PlayerId : public RealmMembers, public ::testing::WithParamInterface<IdCase> {};

// Runs one id through all five actions that put it into a path, so that an action without the
// check shows up as a request for a bad id.
TEST_P(PlayerId, IsCheckedBeforeEveryMemberAndRequestActionAndGoesIntoThePathUnchanged) {
  const auto& c = GetParam();
  EXPECT_EQ(is_player_id(c.id), c.accepted);
  // No reason is given, since a bad reason would be refused first and hide the id check.
  ban_realm_member(env, c.id, std::nullopt);
  act_on_realm_member(env, c.id, MemberAction::kick, kNoBody, kMemberKicked);
  act_on_realm_member(env, c.id, MemberAction::unban, kNoBody, kBanLifted);
  answer_join_request(env, c.id, JoinRequestAnswer::approve, kRequestApproved);
  answer_join_request(env, c.id, JoinRequestAnswer::deny, kRequestDenied);

  std::vector<std::string> paths;
  // The path is recorded whatever the backend answers, so the accepted ids need not belong to real
  // accounts; only the paths are compared.
  for (const auto& r : realm_requests()) paths.push_back(r.path);
  if (!c.accepted) {
    EXPECT_EQ(notice(), error_notice("That is not a player id."));
    EXPECT_THAT(paths, ::testing::IsEmpty());
    return;
  }
  const std::string members = std::string(kMembersPrefix) + c.id;
  const std::string requests = std::string(kRequestsPath) + "/" + c.id;
  // ElementsAre fixes both the order and the number: five actions, five requests, with the id
  // neither encoded nor trimmed.
  EXPECT_THAT(paths, ::testing::ElementsAre(members + "/ban", members + "/kick", members + "/unban",
                                            requests + "/approve", requests + "/deny"));
}

// Ids go into the path unencoded, so characters with a meaning in a URL, such as "/", "?", "#" and
// "%", must be refused. Only "." and ".." are special among ids made of dots; "..." is an ordinary
// name. The limit is 128 bytes, and unlike user names an id is not trimmed: " user-1" is refused.
INSTANTIATE_TEST_SUITE_P(
    RealmMembers, PlayerId,
    ::testing::Values(
        IdCase{"EveryAllowedCharacter", "Ab-09.:_z", true}, IdCase{"OneByte", "x", true},
        IdCase{"ThreeDots", "...", true},
        IdCase{"OneHundredTwentyEightBytes", repeat("a", 128), true},
        IdCase{"OneHundredTwentyNineBytes", repeat("a", 129), false}, IdCase{"Empty", "", false},
        IdCase{"Space", "user 1", false}, IdCase{"SurroundingSpaceIsNotTrimmed", " user-1", false},
        IdCase{"Slash", "user-1/../../settings", false}, IdCase{"Backslash", "user\\1", false},
        IdCase{"PercentEncoded", "user%2F1", false}, IdCase{"QueryMark", "user?1", false},
        IdCase{"Hash", "user#1", false}, IdCase{"NonAscii", "us\u00E9r", false},
        // The path steps "." and ".." would be resolved away by the client or a
        // proxy and so change the path.
        IdCase{"Dot", ".", false}, IdCase{"DotDot", "..", false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- join requests ---

TEST_F(RealmMembers, ApprovingARequestMakesThePlayerAMember) {
  // Approving does two things that are both checked: the request goes away and the player becomes
  // a member.
  answer_join_request(env, cora, JoinRequestAnswer::approve, kRequestApproved);
  const auto sent = fake.requests_to(std::string(kRequestsPath) + "/" + cora + "/approve");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, "{}");
  EXPECT_EQ(notice(), info_notice("The player can join your realm now."));
  EXPECT_EQ(log_lines(), std::vector<std::string>{"realm join request approve done"});
  const auto hosted = mine();
  ASSERT_TRUE(hosted && hosted->hosted);
  EXPECT_EQ(hosted->hosted->join_request_count, 0u);
  // Contains, because Bram is in the list as well.
  EXPECT_THAT(hosted->hosted->members,
              ::testing::Contains(MemberView{.account_id = cora, .display_name = "Cora"}));
}

TEST_F(RealmMembers, DenyingARequestDropsIt) {
  answer_join_request(env, cora, JoinRequestAnswer::deny, kRequestDenied);
  EXPECT_EQ(fake.requests_to(std::string(kRequestsPath) + "/" + cora + "/deny").at(0).body, "{}");
  EXPECT_EQ(notice(), info_notice("The request was denied."));
  EXPECT_EQ(log_lines(), std::vector<std::string>{"realm join request deny done"});
  EXPECT_TRUE(realm.requests().empty());
  // Still Bram alone: denying must not add Cora.
  EXPECT_EQ(realm.members().size(), 1u);
}

TEST_F(RealmMembers, ListingTheRequestsReturnsThemAndLeavesNoTrace) {
  // Given without a name or a time, so that the answer must show both as absent instead of as
  // empty text.
  realm.add_request({.account_id = eli});
  // Listing only reads, so a notice the host has not yet seen must survive it; its errors travel
  // in the answer instead.
  hosting.realm_host_state().lock()->notice = error_notice("Earlier notice.");

  const JoinRequestsAnswer answer = list_join_requests(env);

  EXPECT_EQ(answer.error, std::nullopt);
  // The requests come in the order in which they were added, Cora's before Eli's.
  EXPECT_EQ(answer.requests,
            (std::vector<JoinRequestSummary>{
                {.account_id = cora, .display_name = "Cora", .at = "2026-02-27T09:00:00Z"},
                {.account_id = eli, .display_name = std::nullopt, .at = std::nullopt}}));
  const auto sent = fake.requests_to(kRequestsPath);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_THAT(bearer(sent[0]), ::testing::StartsWith("Bearer "));
  EXPECT_EQ(notice(), error_notice("Earlier notice."));
  EXPECT_TRUE(log_lines().empty());
}

// The list is all or nothing: one entry without an account id, or a repeated key, makes the whole
// answer unreadable instead of giving a shorter list.
TEST_F(RealmMembers, AListThatFailsOrDoesNotReadIsItsSentenceWithNoRequests) {
  const std::string unreadable = "The server's answer could not be read.";
  const std::vector<std::pair<Reply, std::string>> cases = {
      {Reply::json(200, R"({"requests":null})"), unreadable},
      {Reply::json(200, R"({"requests":[{"displayName":"No id"}]})"), unreadable},
      {Reply::json(200, R"({"requests":[],"requests":[]})"), unreadable},
      {Reply::json(200, R"({"requests":{}})"), unreadable},
      {Reply::json(200, R"({"requests":[]} [])"), unreadable},
      {Reply::json(200, ""), unreadable},
      {Reply::html(200), unreadable},
      {Reply::truncated(200, std::string(R"({"requests":[]})") + repeat(" ", 20)), unreadable},
      {realm_error_reply(404, "REALM_NOT_FOUND", "No realm."),
       "This account does not host a realm yet."},
      {realm_error_reply(429, "RATE_LIMITED", "Slow down."), "Slow down."},
      {Reply::html(503), "The server refused the request (status 503)."},
  };
  for (const auto& [reply, sentence] : cases) {
    fake.push("GET", std::string(kRequestsPath), reply);
    EXPECT_EQ(list_join_requests(env), (JoinRequestsAnswer{.requests = {}, .error = sentence}))
        << reply.body;
  }
  // The notice is empty at the start and none of the failures may fill it.
  EXPECT_EQ(notice(), std::nullopt);
  EXPECT_TRUE(log_lines().empty());
}

// --- the join policy ---

TEST_F(RealmMembers, EachJoinPolicyIsSentAndAnnounced) {
  // The realm starts as INVITE_ONLY, so with PUBLIC first both steps are real changes.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"PUBLIC", "Anyone can join your realm now."},
      {"INVITE_ONLY", "Only players you approve can join your realm now."},
  };
  for (const auto& [policy, sentence] : cases) {
    set_join_policy(env, policy);
    // back() picks the request of this round, as the second round finds the first one's request in
    // the log too.
    EXPECT_EQ(fake.requests_to(kSettingsPath).back().body,
              nlohmann::json({{"joinPolicy", policy}}).dump());
    EXPECT_EQ(notice(), info_notice(sentence));
    EXPECT_EQ(realm.join_policy(), policy);
    // The policy is also read back through the launcher, so the write and the read agree on the
    // same text.
    const auto hosted = mine();
    ASSERT_TRUE(hosted && hosted->hosted);
    EXPECT_EQ(hosted->hosted->join_policy, policy);
  }
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"realm join policy set to PUBLIC",
                                                   "realm join policy set to INVITE_ONLY"}));
}

// The policy must match exactly: no change of case and, unlike user names, no trimming. The last
// entry gives its length, 7, so that the NUL belongs to the text; a comparison that stops at a NUL
// would accept it as PUBLIC.
TEST_F(RealmMembers, AnyOtherJoinPolicyIsRefusedWithoutARequest) {
  const std::vector<std::string> policies = {
      "public", "Public", " PUBLIC", "PUBLIC ", "INVITE-ONLY", "", std::string("PUBLIC\0", 7)};
  for (const std::string& policy : policies) {
    hosting.realm_host_state().lock()->notice = info_notice("Earlier notice.");
    set_join_policy(env, policy);
    EXPECT_EQ(notice(), error_notice("Choose who can join: approved players or anyone.")) << policy;
  }
  EXPECT_TRUE(realm_requests().empty());
  EXPECT_EQ(realm.join_policy(), "INVITE_ONLY");
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(RealmMembers, ARefusedJoinPolicyKeepsTheOldOne) {
  fake.push("POST", std::string(kSettingsPath),
            realm_error_reply(403, "REALM_FORBIDDEN", "Only the host can change that."));
  fake.push("POST", std::string(kSettingsPath),
            realm_error_reply(403, "REALM_FORBIDDEN", "Only the host can change that."));
  set_join_policy(env, "PUBLIC");
  EXPECT_EQ(notice(), error_notice("Only the host can change that."));
  // The launcher reports the refusal in the server's own words, and the realm still has the policy
  // it began with.
  EXPECT_EQ(realm.join_policy(), "INVITE_ONLY");
  EXPECT_TRUE(log_lines().empty());
}

// --- the records of the hosted realm ---

struct MineCase {
  // Names the case in the test's name, under the same rules as in AddCase.
  const char* name;
  std::string body;
  // An empty optional differs from an empty view: `std::nullopt` means the body is refused,
  // `MineView{}` means it was read and no realm is hosted.
  std::optional<MineView> view;  // none: unreadable
};

void PrintTo(const MineCase& c, std::ostream* out) {
  *out << c.name;
}

// Needs no backend, since read_mine_view works on the body text alone.
class MineRecord : public ::testing::TestWithParam<MineCase> {};

TEST_P(MineRecord, ReadsStrictly) {
  EXPECT_EQ(read_mine_view(GetParam().body), GetParam().view);
}

// Takes the realm by value, so a case can pass a braced list with named members. The local
// variables called `hosted` in the tests above are separate and hide this function there.
MineView hosted(HostedRealm realm) {
  return MineView{std::move(realm)};
}

// Leaves the other fields at their defaults, which is also what absent keys and a null policy or
// count must give.
HostedRealm named(std::string name) {
  return HostedRealm{.name = std::move(name)};
}

// Builds on `named`, so the count is the only field that differs from a realm with just a name.
HostedRealm with_count(std::uint32_t count) {
  HostedRealm realm = named("R");
  realm.join_request_count = count;
  return realm;
}

// Unknown keys are skipped, even twice, but a known key given twice refuses the whole body. Null
// counts as absent for `hosted`, the policy, the count and the optional texts, but not for the
// name or the two lists. The count must be written as a whole number that fits 32 bits: 4294967295
// is read, 4294967296 is not, and 2.0 and 1e2 are refused although their values are whole. The
// policy is not checked against the known ones here, so "friends" is carried through.
INSTANTIATE_TEST_SUITE_P(
    RealmMembers, MineRecord,
    ::testing::Values(
        MineCase{"EmptyObjectHostsNothing", "{}", MineView{}},
        MineCase{"NullHostsNothing", R"( {"hosted":null} )", MineView{}},
        MineCase{"Whole",
                 R"({"hosted":{"name":"Ember","members":[{"accountId":"a1","displayName":"Ann"},
                    {"accountId":"a2","displayName":null,"rank":3}],
                    "bans":[{"accountId":"b1","displayName":"Bo","reason":"spam","at":"T1"},
                    {"accountId":"b2","reason":null}],
                    "joinPolicy":"PUBLIC","joinRequestCount":4294967295,"extra":[1,{}]}})",
                 hosted({.name = "Ember",
                         .members = {{"a1", "Ann"}, {"a2", std::nullopt}},
                         .bans = {{"b1", "Bo", "spam", "T1"},
                                  {"b2", std::nullopt, std::nullopt, std::nullopt}},
                         .join_policy = "PUBLIC",
                         .join_request_count = 4294967295u})},
        MineCase{"OnlyTheName", R"({"hosted":{"name":"R"}})", hosted(named("R"))},
        MineCase{"NullPolicyAndCount",
                 R"({"hosted":{"name":"R","joinPolicy":null,"joinRequestCount":null}})",
                 hosted(named("R"))},
        MineCase{"PolicyCarriedAsReceived", R"({"hosted":{"name":"R","joinPolicy":"friends"}})",
                 hosted({.name = "R", .join_policy = "friends"})},
        MineCase{"CountZero", R"({"hosted":{"name":"R","joinRequestCount":0}})",
                 hosted(with_count(0))},
        MineCase{"CountSeven", R"({"hosted":{"name":"R","joinRequestCount":7}})",
                 hosted(with_count(7))},
        MineCase{"UnknownKeyTwiceIsSkipped", R"({"x":1,"x":2,"hosted":{"name":"R","y":1,"y":2}})",
                 hosted(named("R"))},
        MineCase{"NoName", R"({"hosted":{"members":[]}})", std::nullopt},
        MineCase{"NameNull", R"({"hosted":{"name":null}})", std::nullopt},
        MineCase{"NameTwice", R"({"hosted":{"name":"R","name":"R"}})", std::nullopt},
        MineCase{"HostedTwice", R"({"hosted":null,"hosted":null})", std::nullopt},
        MineCase{"HostedText", R"({"hosted":"R"})", std::nullopt},
        MineCase{"MembersNull", R"({"hosted":{"name":"R","members":null}})", std::nullopt},
        MineCase{"BansNull", R"({"hosted":{"name":"R","bans":null}})", std::nullopt},
        MineCase{"MembersObject", R"({"hosted":{"name":"R","members":{}}})", std::nullopt},
        MineCase{"MemberWithoutId", R"({"hosted":{"name":"R","members":[{"displayName":"A"}]}})",
                 std::nullopt},
        MineCase{"MemberNull", R"({"hosted":{"name":"R","members":[null]}})", std::nullopt},
        MineCase{"MemberIdNumber", R"({"hosted":{"name":"R","members":[{"accountId":1}]}})",
                 std::nullopt},
        MineCase{"BanReasonNumber",
                 R"({"hosted":{"name":"R","bans":[{"accountId":"b","reason":1}]}})", std::nullopt},
        MineCase{"BanAtTwice",
                 R"({"hosted":{"name":"R","bans":[{"accountId":"b","at":"1","at":"2"}]}})",
                 std::nullopt},
        MineCase{"PolicyNumber", R"({"hosted":{"name":"R","joinPolicy":1}})", std::nullopt},
        MineCase{"CountNegative", R"({"hosted":{"name":"R","joinRequestCount":-1}})", std::nullopt},
        MineCase{"CountTooLarge", R"({"hosted":{"name":"R","joinRequestCount":4294967296}})",
                 std::nullopt},
        MineCase{"CountFraction", R"({"hosted":{"name":"R","joinRequestCount":1.5}})",
                 std::nullopt},
        MineCase{"CountWholeFraction", R"({"hosted":{"name":"R","joinRequestCount":2.0}})",
                 std::nullopt},
        MineCase{"CountExponent", R"({"hosted":{"name":"R","joinRequestCount":1e2}})",
                 std::nullopt},
        MineCase{"CountText", R"({"hosted":{"name":"R","joinRequestCount":"3"}})", std::nullopt},
        MineCase{"TextAfterTheValue", R"({"hosted":null} {})", std::nullopt},
        MineCase{"TopLevelArray", R"([{"hosted":null}])", std::nullopt},
        MineCase{"Empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The same strictness for the list of requests: an absent list is an empty one, a null list is
// refused, and unknown keys such as `note` are skipped.
TEST(JoinRequestsRecord, ReadsStrictly) {
  using View = std::optional<JoinRequestsView>;
  // A null name or time inside an entry reads as absent, while a number there, a repeated id or a
  // stray comma after the object makes the whole body unreadable.
  const std::vector<std::pair<std::string, View>> cases = {
      {"{}", JoinRequestsView{}},
      {R"({"requests":[]})", JoinRequestsView{}},
      {R"({"requests":[{"accountId":"a","displayName":"Ann","at":"T","note":1},
          {"accountId":"b","displayName":null,"at":null}]})",
       JoinRequestsView{{{"a", "Ann", "T"}, {"b", std::nullopt, std::nullopt}}}},
      {R"({"requests":null})", std::nullopt},
      {R"({"requests":[{"accountId":"a","accountId":"a"}]})", std::nullopt},
      {R"({"requests":[{"accountId":"a","at":5}]})", std::nullopt},
      {R"({"requests":["a"]})", std::nullopt},
      {R"({"requests":[]},)", std::nullopt},
      {"null", std::nullopt},
  };
  // The body is printed on failure, since the cases in this loop have no names.
  for (const auto& [body, view] : cases) EXPECT_EQ(read_join_requests_view(body), view) << body;
}

}  // namespace
}  // namespace ql::coop
