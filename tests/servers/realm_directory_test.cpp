// The realm directory over HTTPS against the fake backend, through the command layer: the host
// shown before the player agrees, the pin, the owner change, and every refusal.
#include <gmock/gmock.h>

#include "backend/error_answer.hpp"
#include "tests/servers/realm_test_support.hpp"

namespace ql::servers::test {
namespace {

using nlohmann::json;
using ::ql::testing::Reply;

// The path contains the realm name, so requests for a realm of another name do not count as
// lookups in these tests.
const std::string kLookupPath = ::ql::testing::realm_lookup_path("ember-hall");

class RealmDirectory : public RealmFixture {
 protected:
  // Reads the fake's request log, which grows until clear_requests. Tests clear it before a step
  // whose requests they count or index from 0.
  std::vector<::ql::testing::LoggedRequest> lookups() { return requests_to(kLookupPath); }
};

// The steps build on each other: look up without a pin, pin key A, give the name to a host with
// key B, look up again, then pin B. Only the explicit pin command changes the stored key.
TEST_F(RealmDirectory, PinsTheHostAfterConfirmationAndAgainAfterTheRealmChangedHands) {
  // First Play: the host as the directory names it, nothing pinned yet.
  EXPECT_EQ(call("realm_lookup", {{"serverId", "r1"}}),
            json({{"name", "ember-hall"},
                  {"hostName", "Ada of Emberfall"},
                  {"hostPublicKey", kKeyA},
                  {"fingerprint", "AAAAC3Nz\u2026st/host="},
                  {"online", true},
                  {"serving", true},
                  {"ownershipChanged", false}}));
  ASSERT_EQ(lookups().size(), 1u);
  // With nothing pinned the parameter is left out, not sent empty, and ownershipChanged is false
  // because there is no earlier key to differ from.
  EXPECT_FALSE(lookups()[0].params.contains("knownHostKey"));
  EXPECT_THAT(lookups()[0].header("Authorization"), ::testing::StartsWith("Bearer ey"));
  EXPECT_EQ(list.pinned("r1"), std::nullopt);  // a lookup writes nothing

  const auto pinned = call("set_realm_host_key", {{"serverId", "r1"}, {"hostPublicKey", kKeyA}});
  ASSERT_TRUE(pinned) << pinned.error();
  EXPECT_EQ(list.pinned("r1"), kKeyA);

  // The realm's name now belongs to another host, who gives no name.
  fake_servers.set_realm({.name = "ember-hall",
                          .display_name = "   ",
                          .host_key = kKeyB,
                          .online = false,
                          .serving = false});
  // Without this the first lookup would still be entry 0, and the checks on knownHostKey below
  // would look at the wrong request.
  fake.clear_requests();
  const auto changed = call("realm_lookup", {{"serverId", "r1"}});
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ((*changed)["ownershipChanged"], true);
  // A display name of spaces alone counts as no name and becomes null.
  EXPECT_EQ((*changed)["hostName"], nullptr);
  EXPECT_EQ((*changed)["hostPublicKey"], kKeyB);
  EXPECT_EQ((*changed)["online"], false);
  ASSERT_EQ(lookups().size(), 1u);
  // The pinned key travelled form-encoded and arrived unchanged.
  EXPECT_EQ(lookups()[0].params.find("knownHostKey")->second, kKeyA);
  // A bare plus sign decodes to a space in form encoding, so the plus in the key has to travel as
  // %2B; otherwise the key would arrive altered and look like another owner's.
  EXPECT_THAT(lookups()[0].query, ::testing::HasSubstr("%2B"));

  // Pinning again replaces the earlier key without an extra step, and the next lookup then reports
  // no change of owner.
  ASSERT_TRUE(call("set_realm_host_key", {{"serverId", "r1"}, {"hostPublicKey", kKeyB}}));
  EXPECT_EQ(list.pinned("r1"), kKeyB);
  fake.clear_requests();
  EXPECT_EQ((*call("realm_lookup", {{"serverId", "r1"}}))["ownershipChanged"], false);
}

TEST_F(RealmDirectory, AnswersAreReadAsSentWithTrimmedKeyAndDefaults) {
  // The key arrives with spaces around it; the optional flags are absent.
  fake.push("GET", kLookupPath,
            Reply::json(200, R"({"realm":{"name":"Other-Name","host":{"displayName":null},)"
                             R"("hostPublicKey":"  0123456789abcdef  ","extra":1}})"));
  // The name is the one in the answer, although the list entry asked for ember-hall. The trimmed
  // key has 16 characters, so its fingerprint is the whole key.
  EXPECT_EQ(call("realm_lookup", {{"serverId", "r1"}}), json({{"name", "Other-Name"},
                                                              {"hostName", nullptr},
                                                              {"hostPublicKey", "0123456789abcdef"},
                                                              {"fingerprint", "0123456789abcdef"},
                                                              {"online", false},
                                                              {"serving", false},
                                                              {"ownershipChanged", false}}));
}

TEST_F(RealmDirectory, RefusalsHaveTheirSentences) {
  // A realm entry with no name, needed for the case that fails because there is nothing to look
  // up.
  list.put({.id = "r2", .is_realm = true});
  const std::string deactivated =
      R"({"error":{"code":"ACCOUNT_DEACTIVATED","scheduledFor":"2026-03-05T10:00:00Z"}})";
  struct Case {
    std::string label;
    std::string server_id;
    // Empty where the list entry alone decides the refusal, so no answer has to be scripted.
    std::vector<Reply> replies;  // scripted answers of the lookup, in order
    std::string sentence;
  };
  // A message from the backend is passed on exactly as sent, with its outer spaces, but a blank
  // one gives way to the sentence with the status. A 200 answer is refused as unreadable when the
  // key is missing, a member is repeated or the body is not JSON; a key that is present but has
  // characters outside the rule gets its own sentence.
  const std::vector<Case> cases = {
      {"id differs in case", "R1", {}, "That server is not in your list."},
      {"not a realm", "official", {}, "Only a Velmora realm has a host to confirm."},
      {"realm without a name", "r2", {}, "That realm has no name to look up."},
      {"message as sent",
       "r1",
       {Reply::json(404, R"({"error":{"message":"  No realm is called that.  "}})")},
       "  No realm is called that.  "},
      {"blank message",
       "r1",
       {Reply::json(404, R"({"error":{"message":"   "}})")},
       "The realm directory refused the request (status 404)."},
      {"html page",
       "r1",
       {Reply::html(502)},
       "The realm directory refused the request (status 502)."},
      {"deactivated account",
       "r1",
       {Reply::json(403, deactivated), Reply::json(403, deactivated)},
       *backend::read_deactivation_notice(deactivated)},
      {"refused twice",
       "r1",
       {Reply::error(401, "AUTH_UNAUTHORIZED"), Reply::error(401, "AUTH_UNAUTHORIZED")},
       "The realm directory refused the request (status 401)."},
      {"no host key",
       "r1",
       {Reply::json(200, R"({"realm":{"name":"ember-hall","host":{}}})")},
       "The realm directory answered in a form this launcher does not read."},
      {"repeated member",
       "r1",
       {Reply::json(200, R"({"realm":{"name":"a","name":"b","host":{},"hostPublicKey":")" +
                             std::string(kKeyA) + R"("}})")},
       "The realm directory answered in a form this launcher does not read."},
      {"not JSON",
       "r1",
       {Reply::html(200)},
       "The realm directory answered in a form this launcher does not read."},
      {"unacceptable key",
       "r1",
       {Reply::json(
           200,
           R"({"realm":{"name":"ember-hall","host":{},"hostPublicKey":"k<e>y-0123456789abc"}})")},
       "The realm directory sent a host key this launcher does not accept."},
      // Later than the client's header time-out.
      {"no answer",
       "r1",
       {Reply::delayed(std::chrono::milliseconds(4000))},
       "Couldn't reach the Velmora Games server."},
      // The official client follows https redirects within its own origin only.
      {"redirect to another origin",
       "r1",
       {Reply::redirect(302, fake.localhost_url() + "/elsewhere")},
       "The realm directory refused the request (status 302)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The number of replies matters. The deactivated and twice-refused cases queue two because the
    // lookup is tried again after the first refusal; a reply that was not used up would answer the
    // next case and give it the wrong sentence.
    for (const Reply& reply : c.replies) fake.push("GET", kLookupPath, reply);
    EXPECT_EQ(sentence(call("realm_lookup", {{"serverId", c.server_id}})), c.sentence);
  }
  // The redirect case ends with the 302 as its refusal, and this shows that the target was not
  // contacted.
  EXPECT_TRUE(requests_to("/elsewhere").empty());
  // Checked once after the whole table: none of the refused lookups may leave a pin behind.
  EXPECT_EQ(list.pinned("r1"), std::nullopt);
}

TEST_F(RealmDirectory, ARefusedTokenIsRefreshedOnceAndARedirectHomeIsFollowed) {
  ASSERT_TRUE(call("realm_lookup", {{"serverId", "r1"}}));  // the token is cached from here on
  // Taken as a baseline after the first lookup, since getting the first token may itself have
  // needed a refresh. The check below then counts just the refresh caused by the refusal.
  const int refreshes = fake_accounts.refresh_calls();
  fake.clear_requests();
  fake.push("GET", kLookupPath, Reply::error(403, "AUTH_UNAUTHORIZED"));
  ASSERT_TRUE(call("realm_lookup", {{"serverId", "r1"}}));
  EXPECT_EQ(fake_accounts.refresh_calls(), refreshes + 1);
  // One refused request and one repeat with the new token. Only the first was scripted, so the
  // repeat gets the fake's regular answer.
  EXPECT_EQ(lookups().size(), 2u);

  fake_servers.set_realm({.name = "ember-hall-2", .host_key = kKeyB});
  // Lookup paths carry the realm name, so the routes are added again after the rename for the
  // redirect's target to be served.
  fake.add_routes(fake_servers.routes());
  fake.push("GET", kLookupPath,
            Reply::redirect(307, fake.url() + ::ql::testing::realm_lookup_path("ember-hall-2")));
  const auto moved = call("realm_lookup", {{"serverId", "r1"}});
  ASSERT_TRUE(moved) << moved.error();
  // This name can only come from the redirect's target, so it proves that a redirect within the
  // same origin was followed.
  EXPECT_EQ((*moved)["name"], "ember-hall-2");
}

TEST_F(RealmDirectory, WithoutASessionNothingIsSent) {
  // Removing the stored session has to stop the lookup before anything goes out, which is why the
  // request log is checked as well as the sentence.
  ASSERT_TRUE(accounts.store().clear(official()));
  EXPECT_EQ(sentence(call("realm_lookup", {{"serverId", "r1"}})),
            "Your session expired. Sign in again.");
  EXPECT_TRUE(lookups().empty());
}

TEST_F(RealmDirectory, APinThatTheListRefusesChangesNothing) {
  // Two separate rules are tried: a realm entry with a key that is too short, then a good key for
  // an entry that is not a realm.
  EXPECT_EQ(sentence(call("set_realm_host_key", {{"serverId", "r1"}, {"hostPublicKey", "short"}})),
            "The realm directory sent a host key this launcher does not accept.");
  EXPECT_EQ(
      sentence(call("set_realm_host_key", {{"serverId", "official"}, {"hostPublicKey", kKeyA}})),
      "Only a Velmora realm has a host to confirm.");
  EXPECT_EQ(list.pinned("r1"), std::nullopt);
}

TEST(RealmHostKey, RuleAndFingerprint) {
  struct Case {
    std::string text;
    std::optional<std::string> key;
    std::string fingerprint;
  };
  const std::string k512(512, 'a');
  // A key has 16 to 512 characters after trimming, and the trim includes the wide space U+3000. At
  // 16 the fingerprint is the whole key; beyond that it is the first eight, an ellipsis and the
  // last eight, so 0123456789abcdefg gives 01234567…9abcdefg. The last entry takes 16 bytes in
  // UTF-8 but is still refused, as is a space inside the key.
  const std::vector<Case> cases = {
      {"0123456789abcdef", "0123456789abcdef", "0123456789abcdef"},
      {" \t0123456789abcdefg\u3000", "0123456789abcdefg", "01234567\u20269abcdefg"},
      {"Zz09+-/=_Zz09+-/=", "Zz09+-/=_Zz09+-/=", "Zz09+-/=\u2026Zz09+-/="},
      {k512, k512, "aaaaaaaa\u2026aaaaaaaa"},
      {k512 + "a", std::nullopt, ""},
      {"0123456789abcde", std::nullopt, ""},
      {"0123456789 abcdef", std::nullopt, ""},
      {"0123456789abcdé", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto key = check_realm_host_key(c.text);
    if (!c.key) {
      EXPECT_EQ(key, std::unexpected(std::string(kHostKeyRefused)));
      // A refused text leaves no key to dereference, so the fingerprint check has to be skipped.
      continue;
    }
    EXPECT_EQ(key, *c.key);
    EXPECT_EQ(host_key_fingerprint(*key), c.fingerprint);
  }
}

}  // namespace
}  // namespace ql::servers::test
