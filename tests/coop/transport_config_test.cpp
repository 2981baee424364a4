// The transport configuration: its safety check and the two blocks it renders, the requests to
// the fake backend's co-op session routes over HTTPS with the accounts' real sessions as the token
// provider (renewal, error answers, no answer, the session id as one path segment), the
// route-ready reports, the relay grant's expiry, and transport.secret with its log line that
// never carries a secret.
#include "coop/transport_config.hpp"

#include <gmock/gmock.h>

#include <sys/stat.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth/sessions.hpp"
#include "backend/clients.hpp"
#include "logs/launcher_log.hpp"
#include "testing/fake_backend/fake_accounts.hpp"
#include "testing/fake_backend/fake_backend.hpp"
#include "testing/fake_shell/file_text.hpp"
#include "testing/support/temp_dir.hpp"
#include "testing/support/temp_user_folders.hpp"

namespace ql::coop {
namespace {

namespace fs = std::filesystem;
using ::ql::testing::Fault;
using ::ql::testing::Reply;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Transport keys (43 characters of the base64url alphabet) and a TURN credential that the log
// redaction would not hide by itself: only the code can keep them out of a log line.
const std::string kHostKey = "hOsTkEy-0123456789_abcdefghijklmnopqrstuvwx";
// Differs from the host's key, so a peer line shows whose key was written.
const std::string kPeerKey = "pEeRkEy-0123456789_abcdefghijklmnopqrstuvwx";
const std::string kTurnUser = "relayuser7";
const std::string kTurnCredential = "Kq9vRelayCredZ";

// A join's configuration: this PC, the host and the host as its one peer; one STUN server and
// one credentialed TURN server.
TransportConfig join_config() {
  // The tables below start from this valid configuration and change one thing, so a new rule for
  // valid configurations has to be met here first.
  TransportConfig c;
  // Equal to the generation the request tests ask for, so a fetched configuration compares equal
  // to this one.
  c.generation = 8;
  c.local_account_id = "acc-local";
  c.local_peer_id = "2002";
  c.host_account_id = "acc-host";
  c.host_peer_id = "1000";
  // The first entry has no credential and supplies the STUN line. The second has one and supplies
  // the TURN line; its third address is a STUN one, which must appear in neither line.
  c.ice_servers = {
      {{"stun:stun.example.test:3478"}, std::nullopt, std::nullopt},
      {{"turn:turn.example.test:3478", "turns:turn.example.test:5349", "stun:skip.example.test"},
       kTurnUser,
       kTurnCredential},
  };
  // The one peer repeats the host's account and peer id, as a join requires.
  c.peers = {{"acc-host", "1000", kHostKey}};
  return c;
}

IcePeerEntry peer(std::string account, std::string id) {
  return {std::move(account), std::move(id), kPeerKey};
}

// A hunt host's configuration: the host is this PC, with `n` other peers.
TransportConfig host_config(int n) {
  // Keeps the ICE servers and the host's ids of the join. Setting the local ids to the host's
  // turns this PC into the host.
  TransportConfig c = join_config();
  c.local_account_id = "acc-host";
  c.local_peer_id = "1000";
  c.peers.clear();
  // Peer 0 is "acc-p0" with id "300", peer 1 is "acc-p1" with "301". peer_lines below builds the
  // same names, so the two must change together.
  for (int i = 0; i < n; ++i)
    c.peers.push_back(peer("acc-p" + std::to_string(i), "30" + std::to_string(i)));
  return c;
}

// The bridge block of an unchanged join_config. The host's peer id and the generation have no line
// in it, and the peers stand in the secret block.
constexpr const char* kJoinBridge =
    "ice_stun_urls=stun:stun.example.test:3478\n"
    "ice_turn_urls=turn:turn.example.test:3478,turns:turn.example.test:5349\n"
    "local_account_id=acc-local\n"
    "local_peer_id=2002\n"
    "host_account_id=acc-host\n";

TEST(RenderTransportSecrets, AJoinRendersBothBlocksInTheirOrder) {
  // The last argument is the host peer id the caller expects, given apart from the configuration
  // so that the two can be compared.
  const auto secrets = render_transport_secrets(join_config(), TransportSecretsRole::join, "1000");
  ASSERT_TRUE(secrets) << secrets.error();
  EXPECT_EQ(secrets->bridge_block, kJoinBridge);
  EXPECT_EQ(secrets->secret_block, "turn_username=" + kTurnUser + "\nturn_credential=" +
                                       kTurnCredential + "\npeer=acc-host,1000," + kHostKey + "\n");
  // Counts what was rendered, not what was received: of four addresses, the STUN one in the
  // credentialed entry is skipped, leaving one STUN and two TURN.
  EXPECT_EQ(secrets->stun_urls, 1u);
  EXPECT_EQ(secrets->turn_urls, 2u);
  EXPECT_TRUE(secrets->turn_credential);
  EXPECT_EQ(secrets->peer_lines, 1u);
  // The secrets stand in the secret block only.
  for (const std::string& secret : {kTurnCredential, kTurnUser, kHostKey}) {
    // The bridge block must be free of the TURN user name as well, not just of the credential and
    // the key.
    EXPECT_THAT(secrets->bridge_block, Not(HasSubstr(secret)));
  }
}

// A configuration that renders, and what the two blocks hold.
struct Rendered {
  const char* name;
  // Applied to a fresh join_config; a host case replaces the whole configuration.
  std::function<void(TransportConfig&)> change;
  TransportSecretsRole role;
  std::string bridge;
  std::string secret;
};

void PrintTo(const Rendered& c, std::ostream* out) {
  *out << c.name;
}

class RenderAccepted : public ::testing::TestWithParam<Rendered> {};

TEST_P(RenderAccepted, RendersExactlyTheseLines) {
  const Rendered& c = GetParam();
  TransportConfig config = join_config();
  c.change(config);
  // Passes the configuration's own host peer id as the expected one, so these cases never fail on
  // that comparison. Mismatches belong to the refusal table.
  const auto secrets = render_transport_secrets(config, c.role, config.host_peer_id);
  ASSERT_TRUE(secrets) << secrets.error();
  EXPECT_EQ(secrets->bridge_block, c.bridge);
  EXPECT_EQ(secrets->secret_block, c.secret);
}

// Built from constants defined above it in the same source file, which guarantees that they are
// initialized first.
const std::string kHostPeerLine = "peer=acc-host,1000," + kHostKey + "\n";
const std::string kTurnLines =
    "turn_username=" + kTurnUser + "\nturn_credential=" + kTurnCredential + "\n";
// What a join's bridge block holds when no ICE address is rendered: the address lines are left out
// entirely, not written with an empty value.
const std::string kWho =
    "local_account_id=acc-local\nlocal_peer_id=2002\nhost_account_id=acc-host\n";

// Spells out the lines for host_config(n) in the configuration's order. For n = 1 that is
// "peer=acc-p0,300," followed by the peer key.
std::string peer_lines(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += "peer=acc-p" + std::to_string(i) + ",30" + std::to_string(i) + "," + kPeerKey + "\n";
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    TransportSecrets, RenderAccepted,
    ::testing::Values(
        Rendered{"StunWithoutCredentialOnly",
                 [](TransportConfig& c) {
                   // A credential without a user name does not make an entry credentialed. Its
                   // STUN address is listed, and its TURN address is dropped because nothing could
                   // authenticate it.
                   c.ice_servers = {{{"stun:a.test:1", "turn:b.test:2"}, std::nullopt, "x"}};
                 },
                 TransportSecretsRole::join, "ice_stun_urls=stun:a.test:1\n" + kWho, kHostPeerLine},
        Rendered{"NoIceServersAndEmptyUrls",
                 [](TransportConfig& c) {
                   // The entry has both user name and credential but no address, so the credential
                   // lines are left out too: they appear only together with a TURN line.
                   c.ice_servers = {{{}, "u", "c"}};
                 },
                 TransportSecretsRole::join, kWho, kHostPeerLine},
        Rendered{"OnlyTheFirstCredentialedEntryCounts",
                 [](TransportConfig& c) {
                   // The appended entry is well formed, yet the blocks are the same as without it:
                   // a second user name would not fit the single pair of credential lines.
                   c.ice_servers.push_back({{"turns:second.test:5349"}, "other", "othercred"});
                 },
                 TransportSecretsRole::join, kJoinBridge, kTurnLines + kHostPeerLine},
        // The first credentialed entry takes the credential even without a TURN address; then
        // no TURN line and no credential lines, and the later entry stays ignored.
        Rendered{"CredentialedStunOnlyEntryTakesTheCredential",
                 [](TransportConfig& c) {
                   // The STUN address of that entry is not listed either, since STUN lines come
                   // from entries without a credential.
                   c.ice_servers = {{{"stun:first.test"}, "u1", "c1"},
                                    {{"turn:later.test"}, "u2", "c2"}};
                 },
                 TransportSecretsRole::join, kWho, kHostPeerLine},
        Rendered{"BareFiveByteAddressAnd256Bytes",
                 [](TransportConfig& c) {
                   // Both ends of the permitted length: "stun:" alone is 5 bytes, and 5 + 251
                   // makes 256. The refusal table holds the neighbours, 4 and 257.
                   c.ice_servers = {
                       {{"stun:", "stun:" + std::string(251, 'a')}, std::nullopt, std::nullopt}};
                 },
                 TransportSecretsRole::join,
                 "ice_stun_urls=stun:,stun:" + std::string(251, 'a') + "\n" + kWho, kHostPeerLine},
        Rendered{"LargestPeerIds",
                 [](TransportConfig& c) {
                   // The largest value of 64 bits, 2^64 - 1. The refusal table has the next
                   // number.
                   c.local_peer_id = "18446744073709551615";
                   c.host_peer_id = "18446744073709551614";
                   // The join's peer has to follow the host's new id, or the configuration would
                   // be refused for the mismatch.
                   c.peers[0].peer_id = c.host_peer_id;
                   c.ice_servers.clear();
                 },
                 TransportSecretsRole::join,
                 "local_account_id=acc-local\nlocal_peer_id=18446744073709551615\n"
                 "host_account_id=acc-host\n",
                 "peer=acc-host,18446744073709551614," + kHostKey + "\n"},
        Rendered{"HuntHostThatPlaysWithThreePeers", [](TransportConfig& c) { c = host_config(3); },
                 TransportSecretsRole::hunt_host_playing,
                 "ice_stun_urls=stun:stun.example.test:3478\n"
                 "ice_turn_urls=turn:turn.example.test:3478,turns:turn.example.test:5349\n"
                 "local_account_id=acc-host\n",
                 kTurnLines + peer_lines(3)},
        Rendered{"HuntHostThatDoesNotPlayWithFourPeers",
                 [](TransportConfig& c) {
                   // Four peers are accepted for a host that does not play, one more than for a
                   // host that does. Clearing the ICE servers leaves the account line and the peer
                   // lines.
                   c = host_config(4);
                   c.ice_servers.clear();
                 },
                 TransportSecretsRole::hunt_host_not_playing, "local_account_id=acc-host\n",
                 peer_lines(4)},
        // A realm hub's peers are not checked (bad ones, the host itself, many) nor written.
        Rendered{"RealmHubHostTakesAnyPeersAndWritesNone",
                 [](TransportConfig& c) {
                   c = host_config(6);
                   // Wrong in several ways at once: the host's own account, an id with a leading
                   // zero and a key that is too short. For a realm hub none of it matters.
                   c.peers.push_back({"acc-host", "01", "short"});
                   c.ice_servers.clear();
                 },
                 TransportSecretsRole::realm_hub_host, "local_account_id=acc-host\n", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A configuration that is refused as unsafe.
struct Unsafe {
  const char* name;
  std::function<void(TransportConfig&)> change;
  // The defaults describe the join that join_config makes, so most cases need to name just their
  // change.
  TransportSecretsRole role = TransportSecretsRole::join;
  std::string expected_host_peer_id = "1000";
};

void PrintTo(const Unsafe& c, std::ostream* out) {
  *out << c.name;
}

class RenderRefused : public ::testing::TestWithParam<Unsafe> {};

// The sentence is the same for each refusal, so the result does not tell which check fired. A case
// should therefore stay valid in every respect but the one its name gives.
TEST_P(RenderRefused, GivesTheOneSentenceAndRendersNothing) {
  TransportConfig config = join_config();
  GetParam().change(config);
  EXPECT_EQ(render_transport_secrets(config, GetParam().role, GetParam().expected_host_peer_id),
            std::unexpected(std::string(kTransportConfigUnsafe)));
}

// Replaces the whole list with one entry that has no credential, so the address is the only thing
// about the ICE servers that can be refused.
void with_url(TransportConfig& c, std::string url) {
  c.ice_servers = {{{std::move(url)}, std::nullopt, std::nullopt}};
}

// Grouped by what is broken: the local ids, the host's ids, the addresses, the credentials, the
// peers by role, and what a realm hub is still checked for.
INSTANTIATE_TEST_SUITE_P(TransportSecrets, RenderRefused,
                         ::
                             testing::Values(Unsafe{"EmptyLocalAccount",
                                                    [](TransportConfig& c) {
                                                      c.local_account_id = "";
                                                    }},
                                             Unsafe{"LocalAccount65Chars",
                                                    [](TransportConfig& c) {
                                                      c.local_account_id = std::string(65, 'a');
                                                    }},
                                             Unsafe{"LocalAccountUnderscore",
                                                    [](TransportConfig& c) {
                                                      // The hyphen is accepted in account ids, as
                                                      // "acc-local" shows, but the underscore is not.
                                                      c.local_account_id = "a_b";
                                                    }},
                                             Unsafe{"LocalPeerLeadingZero",
                                                    [](TransportConfig& c) {
                                                      // Peer ids are compared as text, so a number may
                                                      // have one spelling only. "02002" would be a second
                                                      // one for 2002.
                                                      c.local_peer_id = "02002";
                                                    }},
                                             Unsafe{
                                                 "LocalPeerZero",
                                                 [](TransportConfig& c) { c.local_peer_id = "0"; }},
                                             Unsafe{"LocalPeerAbove64Bits",
                                                    [](TransportConfig& c) {
                                                      // This is 2^64, one more than the largest id that
                                                      // renders.
                                                      c.local_peer_id = "18446744073709551616";
                                                    }},
                                             Unsafe{"LocalPeer21Digits",
                                                    [](TransportConfig& c) {
                                                      // A parser that let 64 bits wrap would read this as
                                                      // 7766279631452241920 and accept it, so overflow
                                                      // must be noticed while the digits are read.
                                                      c.local_peer_id = "100000000000000000000";
                                                    }},
                                             Unsafe{"LocalPeerSigned",
                                                    [](TransportConfig& c) {
                                                      // Number parsers such as strtoull accept a leading
                                                      // sign, so digits have to be checked one by one.
                                                      c.local_peer_id = "+2002";
                                                    }},
                                             Unsafe{"HostAccountWithSpace",
                                                    [](TransportConfig& c) {
                                                      // A space is refused in the host's account id just
                                                      // as odd characters are in the local one.
                                                      c.host_account_id = "acc host";
                                                    }},
                                             // Equal as numbers, not as bytes: the leading "0" is
                                             // refused.
                                             Unsafe{"HostPeerLeadingZero",
                                                    [](TransportConfig& c) {
                                                      c.host_peer_id = "01000";
                                                      // Changed together with the host's id, so the peer
                                                      // and the host still agree with each other.
                                                      c.peers[0].peer_id = "01000";
                                                    }},
                                             Unsafe{"ExpectedHostPeerWithLeadingZero",
                                                    [](TransportConfig&) {},
                                                    TransportSecretsRole::join, "01000"},
                                             Unsafe{"OtherHostPeer", [](TransportConfig&) {},
                                                    TransportSecretsRole::join, "1001"},
                                             Unsafe{
                                                 "Url4Bytes",
                                                 [](TransportConfig& c) { with_url(c, "stun"); }},
                                             Unsafe{"Url257Bytes",
                                                    [](TransportConfig& c) {
                                                      // 5 + 252 is 257 bytes, one over the longest address
                                                      // that renders.
                                                      with_url(c, "stun:" + std::string(252, 'a'));
                                                    }},
                                             Unsafe{"UrlComma",
                                                    [](TransportConfig& c) {
                                                      // The comma separates addresses on the ice_stun_urls
                                                      // line, so this single entry would be read as two.
                                                      with_url(c, "stun:a.test,stun:b.test");
                                                    }},
                                             Unsafe{"UrlSpace",
                                                    [](TransportConfig& c) {
                                                      with_url(c, "stun:a.test 1");
                                                    }},
                                             Unsafe{"UrlLineFeed",
                                                    [](TransportConfig& c) {
                                                      // Each setting of the bridge block is one line. The
                                                      // line feed would end the address early and turn
                                                      // "x=1" into a setting of its own.
                                                      with_url(c, "stun:a.test\nx=1");
                                                    }},
                                             Unsafe{"UrlNonAscii",
                                                    [](TransportConfig& c) {
                                                      // Both bytes of the escaped pair lie above 0x7F.
                                                      // Host names outside ASCII are refused, not
                                                      // converted.
                                                      with_url(c, "stun:\xc3\xa9.test");
                                                    }},
                                             Unsafe{"UrlOtherScheme",
                                                    [](TransportConfig& c) {
                                                      with_url(c, "https://a.test");
                                                    }},
                                             Unsafe{"UrlUpperCaseScheme",
                                                    [](TransportConfig& c) {
                                                      // The scheme is matched by its exact bytes. Upper
                                                      // case is refused, although URI schemes in general
                                                      // ignore case.
                                                      with_url(c, "STUN:a.test");
                                                    }},
                                             // A later credentialed entry is ignored, but checked
                                             // first.
                                             Unsafe{"SecondCredentialWithSpace",
                                                    [](TransportConfig& c) {
                                                      c.ice_servers.push_back(
                                                          {{"turn:b.test"}, "u", "bad cred"});
                                                    }},
                                             Unsafe{"EmptyCredential",
                                                    [](TransportConfig& c) {
                                                      // Present but empty is not the same as absent:
                                                      // without the value the entry would count as
                                                      // uncredentialed, but an empty one is refused.
                                                      c.ice_servers[1].credential = "";
                                                    }},
                                             Unsafe{"UserName513Bytes",
                                                    [](TransportConfig& c) {
                                                      c.ice_servers[1].username =
                                                          std::string(513, 'u');
                                                    }},
                                             Unsafe{"BadUrlInAnEntryWithoutCredential",
                                                    [](TransportConfig& c) {
                                                      // A TURN address in an entry without a credential
                                                      // would never be rendered, yet it is checked: the
                                                      // whole list has to be well formed.
                                                      c.ice_servers[0].urls.push_back("turn:a b");
                                                    }},
                                             Unsafe{"JoinHostPlusOnePeer",
                                                    [](TransportConfig& c) {
                                                      // A join has exactly one peer. A second one is
                                                      // refused even when the host is among the two and
                                                      // the newcomer is well formed.
                                                      c.peers.push_back(peer("acc-other", "3003"));
                                                    }},
                                             Unsafe{"JoinNoPeer",
                                                    [](TransportConfig& c) { c.peers.clear(); }},
                                             Unsafe{"JoinPeerIsNotTheHostAccount",
                                                    [](TransportConfig& c) {
                                                      // The account differs while the peer id still
                                                      // matches; the next case turns this round. Both have
                                                      // to name the host.
                                                      c.peers[0].account_id = "acc-other";
                                                    }},
                                             Unsafe{"JoinPeerIsNotTheHostPeer",
                                                    [](TransportConfig& c) {
                                                      c.peers[0].peer_id = "1001";
                                                    }},
                                             Unsafe{"MalformedTransportKey",
                                                    [](TransportConfig& c) {
                                                      // Leaves 42 of the 43 characters.
                                                      c.peers[0].transport_key.pop_back();
                                                    }},
                                             Unsafe{"HuntHostThatPlaysWithFourPeers",
                                                    [](TransportConfig& c) { c = host_config(4); },
                                                    TransportSecretsRole::hunt_host_playing},
                                             Unsafe{
                                                 "HuntHostThatDoesNotPlayWithFivePeers",
                                                 [](TransportConfig& c) { c = host_config(5); },
                                                 TransportSecretsRole::hunt_host_not_playing},
                                             Unsafe{"HuntHostAmongItsPeers",
                                                    [](TransportConfig& c) {
                                                      c = host_config(1);
                                                      // The first peer is valid, so it is the host's own
                                                      // entry that causes the refusal: a host must not
                                                      // list itself.
                                                      c.peers.push_back(peer("acc-host", "1000"));
                                                    },
                                                    TransportSecretsRole::hunt_host_not_playing},
                                             Unsafe{"HuntHostMalformedPeer",
                                                    [](TransportConfig& c) {
                                                      c = host_config(2);
                                                      // The fault sits in the second of two peers, so a
                                                      // check that stopped after the first would miss it.
                                                      // Two peers are within the limit for this role.
                                                      c.peers[1].peer_id = "0";
                                                    },
                                                    TransportSecretsRole::hunt_host_playing},
                                             // The ICE servers are checked for a realm hub too.
                                             Unsafe{"RealmHubBadUrl",
                                                    [](TransportConfig&
                                                           c) { with_url(c, "turn:a b"); },
                                                    TransportSecretsRole::realm_hub_host, "1000"},
                                             Unsafe{
                                                 "RealmHubBadLocalPeer",
                                                 [](TransportConfig& c) { c.local_peer_id = ""; },
                                                 TransportSecretsRole::realm_hub_host, "1000"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BridgeRoute, IsWrittenWithItsMembersInOrder) {
  // Both numbers are the largest of their kind, 2^32 - 1 and 2^16 - 1; a signed 32-bit or 16-bit
  // step in between would turn them negative. The text comparison also fixes the order of the
  // members and the loopback address, which the route itself does not supply.
  const BridgeRoute route{
      .generation = 4294967295u, .bridge_instance_id = "bi-1", .local_port = 65535};
  EXPECT_EQ(write_bridge_route(route).dump(),
            R"({"generation":4294967295,"bridgeInstanceId":"bi-1","localHost":"127.0.0.1",)"
            R"("localPort":65535})");
}

// --- requests to the fake backend ---

constexpr const char* kEmail = "ada@example.com";
// Its hyphen and underscore need no percent-encoding, so the paths below hold it as it is. A dot
// would be encoded, as the path test shows.
constexpr const char* kSession = "hunt-7_A";
constexpr const char* kConfigPath = "/launcher/v1/p2p/hunts/hunt-7_A/transport-config";
constexpr const char* kRoutePath = "/launcher/v1/p2p/hunts/hunt-7_A/route-ready";

// The official server's saved session, in memory.
class OfficialSessionStore final : public auth::SessionStore {
 public:
  // An empty optional means that no session is saved, which differs from the error a store may
  // report. The target is ignored throughout, as there is one server.
  std::expected<std::optional<std::string>, std::string> read(
      const backend::BackendTarget&) override {
    return token_;
  }
  std::expected<void, std::string> write(const backend::BackendTarget&,
                                         std::string_view token) override {
    // Copies the text, because the view may not outlive the call.
    token_ = std::string(token);
    return {};
  }
  std::expected<void, std::string> clear(const backend::BackendTarget&) override {
    // After this, read() answers that nothing is saved, so requests that need the saved session
    // end without being sent.
    token_.reset();
    return {};
  }
  void end_session(const backend::BackendTarget&) override {}

 private:
  std::optional<std::string> token_;
};

// The configuration answer of `config` as the backend writes it.
std::string config_body(const TransportConfig& c) {
  // Starts as an explicit array: a default json value is null, and a configuration without servers
  // would then be written as null and not as [].
  nlohmann::json servers = nlohmann::json::array();
  for (const auto& s : c.ice_servers) {
    nlohmann::json entry = {{"urls", s.urls}};
    // An absent value leaves the member out. A null in its place would be a different answer to
    // parse.
    if (s.username) entry["username"] = *s.username;
    if (s.credential) entry["credential"] = *s.credential;
    servers.push_back(entry);
  }
  nlohmann::json peers = nlohmann::json::array();
  for (const auto& p : c.peers) {
    peers.push_back(
        {{"accountId", p.account_id}, {"peerId", p.peer_id}, {"transportKey", p.transport_key}});
  }
  nlohmann::json body = {{"generation", c.generation},
                         {"localAccountId", c.local_account_id},
                         {"localPeerId", c.local_peer_id},
                         {"hostAccountId", c.host_account_id},
                         {"hostPeerId", c.host_peer_id},
                         {"iceServers", servers},
                         {"peers", peers}};
  // No grant means no "relay" member at all. A grant without an expiry has the member but lacks
  // "expiresAt" inside it.
  if (c.relay) {
    body["relay"] = {{"allowed", c.relay->allowed}};
    if (c.relay->expires_at) body["relay"]["expiresAt"] = *c.relay->expires_at;
  }
  return body.dump();
}

// A signed-in player on the fake backend's official server, whose session "hunt-7_A" answers the
// join configuration with the requested generation.
class HuntCalls : public ::testing::Test {
 protected:
  HuntCalls() {
    fake.add_routes(accounts.routes());
    // The hunt routes get the accounts so that they can judge the bearer token of a request;
    // expired and made-up tokens are refused with a real 401.
    fake.add_routes(hunts.routes(accounts));
    accounts.add_account({.email = kEmail, .password = "pw", .display_name = "Ada"});
    // Only the refresh token is stored. The first call that needs an access token has to exchange
    // it, and the tests count that exchange as refresh call 1.
    EXPECT_TRUE(
        store.write(backend::BackendTarget::official(), accounts.sign_in(kEmail).refresh_token));
    answer_config(kSession, join_config());
  }

  // The session answers `config`, its generation the requested one.
  void answer_config(const std::string& session, TransportConfig config) {
    // The handler owns a copy of the configuration and is mutable because it overwrites the
    // generation at each request. A test can so ask for any generation without preparing the
    // answer again.
    hunts.set_transport_config(session, [config](unsigned generation) mutable {
      config.generation = generation;
      return Reply::json(200, config_body(config));
    });
  }

  // Returns the access token currently in use. The first call obtains it through a refresh; a
  // later one gives the same token until it is renewed, so a test may compare it with a header
  // already sent.
  std::string held_token() {
    auto token = sessions.get_access_token(backend::BackendTarget::official());
    EXPECT_TRUE(token);
    // EXPECT does not leave the function, so a failure still needs a value. An empty token then
    // makes the comparisons that follow fail too.
    return token.value_or("");
  }

  static std::string bearer(const ::ql::testing::LoggedRequest& r) {
    return r.header("Authorization");
  }

  // Declared first so that it ends last, after the clients closed their connections.
  ::ql::testing::FakeBackend fake;
  ::ql::testing::FakeAccounts accounts;
  ::ql::testing::FakeP2pHunts hunts;
  // Asks the fake backend for its address, so `fake` must be running by then; members are
  // initialized in the order they are declared. The extra certificate lets the HTTPS client accept
  // the fake's own one.
  config::BackendSettings settings{.official_url = fake.url(),
                                   .extra_ca_pem = ::ql::testing::FakeBackend::ca_pem()};
  backend::BackendClients clients;
  OfficialSessionStore store;
  // Holds pointers to the clients, the settings and the store, which are declared before it and
  // therefore destroyed after it.
  auth::Sessions sessions{
      auth::SessionsEnv{.clients = &clients, .settings = &settings, .store = &store}};
  backend::OfficialBackend app{clients, settings, sessions};
  const BridgeRoute route{.generation = 8, .bridge_instance_id = "bi-9", .local_port = 50123};
  // Written out by hand and not produced by write_bridge_route, so an error in that function
  // cannot cancel itself out in the comparisons.
  const std::string route_body =
      R"({"generation":8,"bridgeInstanceId":"bi-9","localHost":"127.0.0.1","localPort":50123})";
};

TEST_F(HuntCalls, FetchPostsTheGenerationWithTheOfficialTokenAndReadsTheConfiguration) {
  // Generation 8 is also join_config's own, so the full comparison below holds. With another
  // number the answer would rightly differ from it.
  const auto config = fetch_transport_config(app, kSession, 8);
  ASSERT_TRUE(config) << config.error();
  // Compares the whole configuration after a trip through JSON, including the order of servers and
  // peers and which optional values are absent.
  EXPECT_EQ(*config, join_config());

  const auto sent = fake.requests_to(kConfigPath);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_TRUE(sent[0].tls);
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_EQ(sent[0].body, R"({"generation":8})");
  // Reading the token after the request is sound because nothing has renewed it since. One request
  // in the log shows that too.
  EXPECT_EQ(bearer(sent[0]), "Bearer " + held_token());
  EXPECT_EQ(hunts.config_requests(), std::vector<std::string>{kSession});
}

TEST_F(HuntCalls, AWellFormedConfigurationOfAnotherGenerationIsRefused) {
  // This handler ignores the requested generation and answers 7 to a request for 8. The
  // configuration is otherwise valid, so only the comparison of the two numbers can refuse it.
  hunts.set_transport_config(kSession, [](unsigned) {
    TransportConfig c = join_config();
    c.generation = 7;
    return Reply::json(200, config_body(c));
  });
  EXPECT_EQ(fetch_transport_config(app, kSession, 8),
            std::unexpected(std::string(kTransportConfigOtherGeneration)));
}

TEST_F(HuntCalls, AnAnswerThatIsNoConfigurationIsInvalid) {
  const std::string whole = config_body(join_config());
  nlohmann::json no_peers = nlohmann::json::parse(whole);
  no_peers.erase("peers");
  // Each status is a success, so the body has to be judged: text after the JSON, a required member
  // gone, a member given twice, a page that is not JSON, no body, and a body cut short. Trailing
  // spaces are valid in JSON, so a cut among the padding would leave text that parses; the call
  // must notice that bytes are lacking.
  for (const Reply& reply :
       {Reply::json(200, whole + " trailing"), Reply::json(200, no_peers.dump()),
        Reply::json(200, R"({"generation":8,"generation":8})"), Reply::html(200),
        Reply::json(204, ""), Reply::truncated(200, whole + std::string(whole.size() + 2, ' '))}) {
    // A pushed reply serves one request and goes before the session's normal answer, so each round
    // of the loop uses up its own.
    fake.push("POST", kConfigPath, reply);
    EXPECT_EQ(fetch_transport_config(app, kSession, 8),
              std::unexpected(std::string(kTransportConfigInvalid)))
        << reply.body;
  }
}

TEST_F(HuntCalls, ErrorAnswersGoThroughTheErrorTableWithTheirOwnFallback) {
  // An HTML page holds no error code to look up, so the sentence falls back to the call's own text
  // with the status added.
  fake.push("POST", kConfigPath, Reply::html(502));
  EXPECT_EQ(fetch_transport_config(app, kSession, 8),
            std::unexpected(std::string(kTransportConfigRefused) + " (server status 502)"));
  // A session the backend does not know.
  EXPECT_EQ(fetch_transport_config(app, "other", 8),
            std::unexpected(std::string(kTransportConfigRefused) + " (server status 404)"));
  // The code in this answer gets the fallback as well: the expected text names the status and not
  // "HUNT_GONE".
  fake.push("POST", kRoutePath, Reply::error(409, "HUNT_GONE"));
  EXPECT_EQ(register_bridge_route(app, kSession, route),
            std::unexpected(std::string(kBridgeRouteRejected) + " (server status 409)"));
  // Publishing takes the caller's token as a variable it may replace, hence a named string and not
  // a temporary.
  std::string token = held_token();
  fake.push("POST", kRoutePath, Reply::html(500));
  EXPECT_EQ(publish_host_bridge_route(app, token, kSession, route),
            std::unexpected(std::string(kBridgeRouteRejected) + " (server status 500)"));
}

// Which call, how the first answer refuses, and what follows.
enum class Call { fetch, register_route, publish };
struct RenewalCase {
  const char* name;
  Call call;
  int refusal;  // 0: the route refuses the held token itself (a real 401)
  // Whether the call is expected to get a new token and send again. It decides the number of
  // requests, the number of refreshes and the final result together.
  bool renewed;
};

void PrintTo(const RenewalCase& c, std::ostream* out) {
  *out << c.name;
}

class Renewal : public HuntCalls, public ::testing::WithParamInterface<RenewalCase> {};

TEST_P(Renewal, RenewsOnceWhereTheCallDoesAndSendsTheSameRequestAgain) {
  const RenewalCase& c = GetParam();
  std::string token = held_token();
  // A copy, because publishing may overwrite `token` while the first request must still be
  // compared with the old one.
  const std::string first_token = token;
  // The refresh that fetched the held token is already counted. From here, a total of 2 means
  // exactly one renewal.
  ASSERT_EQ(accounts.refresh_calls(), 1);
  if (c.refusal == 0) {
    // The backend stops accepting the token while the client goes on using it, so the first
    // request is sent and refused by the route itself.
    accounts.expire_access_tokens();
  } else {
    // The held token stays valid here and the refusal is scripted for one request. The repeated
    // request meets the normal route.
    fake.push("POST", c.call == Call::fetch ? kConfigPath : kRoutePath,
              Reply::error(c.refusal, c.refusal == 401 ? "AUTH_UNAUTHORIZED" : "AUTH_FORBIDDEN"));
  }

  bool ok = false;
  switch (c.call) {
    case Call::fetch:
      ok = fetch_transport_config(app, kSession, 8).has_value();
      break;
    case Call::register_route:
      ok = register_bridge_route(app, kSession, route).has_value();
      break;
    case Call::publish:
      ok = publish_host_bridge_route(app, token, kSession, route).has_value();
      break;
  }
  const auto sent = fake.requests_to(c.call == Call::fetch ? kConfigPath : kRoutePath);
  EXPECT_EQ(ok, c.renewed);
  // A renewed call sends the refused request and its repetition. A third would mean more than one
  // renewal, and a single one that the call gave up.
  ASSERT_EQ(sent.size(), c.renewed ? 2u : 1u);
  EXPECT_EQ(accounts.refresh_calls(), c.renewed ? 2 : 1);
  EXPECT_EQ(bearer(sent[0]), "Bearer " + first_token);
  if (c.renewed) {
    // The repetition may differ in its token but not in its body, so the backend gets the same
    // generation or route as before.
    EXPECT_EQ(sent[1].body, sent[0].body);
    if (c.call != Call::fetch) {
      EXPECT_EQ(sent[1].body, route_body);
      // The refused attempt does not count as a report, so the route is recorded once although two
      // requests went out.
      EXPECT_EQ(hunts.route_reports().size(), 1u);
    }
    // The host's own token is replaced by the renewed one; the caller goes on with it.
    if (c.call == Call::publish) {
      EXPECT_EQ(bearer(sent[1]), "Bearer " + token);
    }
  }
}

// Fetching and registering renew after a 401 and a 403 alike. Publishing treats a 403 as final, so
// its last case expects one request, one refresh in total and a failure.
INSTANTIATE_TEST_SUITE_P(
    HuntCalls, Renewal,
    ::testing::Values(RenewalCase{"FetchExpired", Call::fetch, 0, true},
                      RenewalCase{"Fetch403", Call::fetch, 403, true},
                      RenewalCase{"RegisterExpired", Call::register_route, 0, true},
                      RenewalCase{"Register401", Call::register_route, 401, true},
                      RenewalCase{"Register403", Call::register_route, 403, true},
                      RenewalCase{"PublishExpired", Call::publish, 0, true},
                      RenewalCase{"Publish401", Call::publish, 401, true},
                      // The host's report is renewed after a 401 only.
                      RenewalCase{"Publish403IsNotRenewed", Call::publish, 403, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HuntCalls, ASecondRefusalAfterTheRenewalStandsAndNothingMoreIsSent) {
  std::string token = held_token();
  // Two refusals cover the first request and its repetition. A third request would reach the
  // normal route with a fresh token and succeed, so a loop of renewals would fail both checks
  // below.
  for (int i = 0; i < 2; ++i) fake.push("POST", kRoutePath, Reply::error(401, "AUTH_UNAUTHORIZED"));
  EXPECT_FALSE(publish_host_bridge_route(app, token, kSession, route));
  EXPECT_EQ(fake.requests_to(kRoutePath).size(), 2u);
  // The same limit with a 403, which this call also answers with a renewal.
  for (int i = 0; i < 2; ++i) fake.push("POST", kConfigPath, Reply::error(403, "AUTH_FORBIDDEN"));
  EXPECT_FALSE(fetch_transport_config(app, kSession, 8));
  EXPECT_EQ(fake.requests_to(kConfigPath).size(), 2u);
}

TEST_F(HuntCalls, AFailedRenewalEndsTheCallWithItsSentence) {
  std::string token = held_token();
  const std::string before = token;
  // Makes the publish request come back with a 401, and the next line then makes the refresh that
  // follows fail.
  accounts.expire_access_tokens();
  accounts.fail_always("POST", "/launcher/v1/auth/refresh", Fault::error("AUTH_REFRESH_INVALID"));
  // The answer is the sentence about the saved session, not the one about a rejected route: the
  // caller learns why the renewal failed.
  EXPECT_EQ(publish_host_bridge_route(app, token, kSession, route),
            std::unexpected(std::string(auth::kNoSavedSession)));
  // The caller's token is replaced after a successful renewal only. After a failure it keeps its
  // old value and does not become empty.
  EXPECT_EQ(token, before);
  EXPECT_EQ(fake.requests_to(kRoutePath).size(), 1u);
  // The refused renewal ended the saved session: no token, nothing sent.
  fake.clear_requests();
  // Both calls stop before the network, because they have no token to send. The request log was
  // cleared above, so the empty lists prove it.
  EXPECT_EQ(fetch_transport_config(app, kSession, 8),
            std::unexpected(std::string(auth::kNoSavedSession)));
  EXPECT_EQ(register_bridge_route(app, kSession, route),
            std::unexpected(std::string(auth::kNoSavedSession)));
  EXPECT_TRUE(fake.requests_to(kConfigPath).empty());
  EXPECT_TRUE(fake.requests_to(kRoutePath).empty());
}

TEST_F(HuntCalls, ARequestWithoutAnAnswerIsTheRequestsOwnSentence) {
  std::string token = held_token();
  // set() keeps answering, unlike push(), which serves one request. The route path needs that, as
  // two calls below use it.
  fake.set("POST", kConfigPath, Reply::closed());
  fake.set("POST", kRoutePath, Reply::closed());
  EXPECT_EQ(fetch_transport_config(app, kSession, 8),
            std::unexpected(std::string(kTransportConfigUnreachable)));
  // Registering and publishing share this sentence, and it differs from the one for a route the
  // backend answered and rejected.
  EXPECT_EQ(register_bridge_route(app, kSession, route),
            std::unexpected(std::string(kBridgeRouteUnpublished)));
  EXPECT_EQ(publish_host_bridge_route(app, token, kSession, route),
            std::unexpected(std::string(kBridgeRouteUnpublished)));
}

TEST_F(HuntCalls, RouteReportsCarryTheBridgeRouteAndAny2xxIsASuccess) {
  ASSERT_TRUE(register_bridge_route(app, kSession, route));
  std::string token = held_token();
  // A success status is enough for a report. The body is not read as JSON, so text that would fail
  // to parse does no harm.
  fake.push("POST", kRoutePath, Reply::json(200, "not json at all"));
  ASSERT_TRUE(publish_host_bridge_route(app, token, kSession, route));

  const auto sent = fake.requests_to(kRoutePath);
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& request : sent) {
    EXPECT_EQ(request.body, route_body);
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    // Registering takes the token from the sessions, while publishing uses the one passed in. Both
    // are the same here since nothing was renewed.
    EXPECT_EQ(bearer(request), "Bearer " + token);
  }
  const auto reports = hunts.route_reports();
  ASSERT_EQ(reports.size(), 1u);  // the scripted answer stood in for the second
  EXPECT_EQ(reports[0].session_id, kSession);
}

TEST_F(HuntCalls, TheSendersPostOnceWhateverTheAnswer) {
  const std::string token = held_token();
  const std::string url = hunt_endpoint_url(app, kSession, kTransportConfigEndpoint);
  EXPECT_EQ(url, fake.url() + kConfigPath);
  fake.push("POST", kConfigPath, Reply::error(401, "AUTH_UNAUTHORIZED"));
  // The body goes out as given, with generation 3. The sender does not look at what it means.
  const auto config = send_transport_config_request(app, url, token, {{"generation", 3}});
  // An answer with status 401 is a value and not an error: the sender leaves judging the status,
  // and any renewal, to its caller.
  ASSERT_TRUE(config);
  EXPECT_EQ(config->status, 401);
  // The made-up token is refused by the route itself, with nothing scripted. The sender uses the
  // token it is given and does not ask the sessions for another.
  const auto report = send_host_route_ready(app, kSession, "forged", write_bridge_route(route));
  ASSERT_TRUE(report);
  EXPECT_EQ(report->status, 401);
  EXPECT_EQ(fake.requests_to(kConfigPath).size(), 1u);
  EXPECT_EQ(fake.requests_to(kRoutePath).size(), 1u);
  EXPECT_EQ(bearer(fake.requests_to(kRoutePath)[0]), "Bearer forged");
  // Still the one refresh from held_token(), so neither 401 led to a renewal.
  EXPECT_EQ(accounts.refresh_calls(), 1);
}

// A session id that is not a plain name stays one path segment: the fake backend, which decodes
// the path, sees the id exactly as it was given, and no other path is reached.
TEST_F(HuntCalls, ASessionIdCannotChangeThePath) {
  // Slash, dot, question mark, number sign, space and percent sign are all encoded. A bare ".."
  // could otherwise be resolved as a step up, and "?" or "#" would end the path.
  EXPECT_EQ(hunt_endpoint_url(app, "a/../b?c#d e%", kRouteReadyEndpoint),
            fake.url() + "/launcher/v1/p2p/hunts/a%2F%2E%2E%2Fb%3Fc%23d%20e%25/route-ready");
  // The last id already looks encoded. Its percent sign must be encoded again, to "s%252Fv", so
  // that decoding once gives back "s%2Fv" and not "s/v".
  for (const std::string odd : {"x/../../../realms/mine", "..", "s?generation=1#", "s%2Fv"}) {
    // Files the answer under the odd id itself. A fetch that reached any other session would get a
    // 404.
    answer_config(odd, join_config());
    const auto config = fetch_transport_config(app, odd, 8);
    ASSERT_TRUE(config) << odd << ": " << config.error();
    EXPECT_EQ(hunts.config_requests().back(), odd);
    ASSERT_TRUE(register_bridge_route(app, odd, route)) << odd;
    EXPECT_EQ(hunts.route_reports().back().session_id, odd);
  }
  // Looks at every request of the test, including the token refresh, so a path that slipped out of
  // its place or a stray query would show.
  for (const auto& request : fake.requests()) {
    EXPECT_THAT(request.path, StartsWith("/launcher/v1/")) << request.path;
    EXPECT_TRUE(request.query.empty()) << request.query;
  }
}

struct ExpiryCase {
  const char* name;
  // An absent grant and a grant that is not allowed are different answers from the backend, though
  // both give no expiry.
  std::optional<RelayGrant> relay;
  std::optional<std::string> expiry;
};

void PrintTo(const ExpiryCase& c, std::ostream* out) {
  *out << c.name;
}

class RelayExpiry : public HuntCalls, public ::testing::WithParamInterface<ExpiryCase> {};

TEST_P(RelayExpiry, IsTheAllowedGrantsExpiry) {
  TransportConfig config = join_config();
  config.relay = GetParam().relay;
  // Replaces the answer the fixture set up, which has no relay grant.
  answer_config(kSession, config);
  const auto expiry = fetch_relay_grant_expiry(app, kSession, 8);
  ASSERT_TRUE(expiry) << expiry.error();
  // Two levels have to be told apart: the call itself succeeded, and the optional inside may still
  // be empty. "No expiry" is therefore a result and not a failure.
  EXPECT_EQ(*expiry, GetParam().expiry);
}

// The second case carries the same date as the first but is not allowed, so the date must be
// ignored. An allowed grant may also come without a date.
INSTANTIATE_TEST_SUITE_P(
    HuntCalls, RelayExpiry,
    ::testing::Values(
        ExpiryCase{"Allowed", RelayGrant{true, "2030-01-02T03:04:05Z"}, "2030-01-02T03:04:05Z"},
        ExpiryCase{"NotAllowed", RelayGrant{false, "2030-01-02T03:04:05Z"}, std::nullopt},
        ExpiryCase{"NoExpiry", RelayGrant{true, std::nullopt}, std::nullopt},
        ExpiryCase{"NoGrant", std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HuntCalls, RelayExpiryPassesTheFetchFailureOn) {
  // Valid JSON, but with none of the members a configuration needs. The expiry call must report
  // that and not take it for a configuration without a grant.
  fake.push("POST", kConfigPath, Reply::json(200, "{}"));
  EXPECT_EQ(fetch_relay_grant_expiry(app, kSession, 8),
            std::unexpected(std::string(kTransportConfigInvalid)));
}

// --- transport.secret and the session log ---

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  // Keeps the permission bits together with setuid, setgid and sticky, so the comparison with 0600
  // covers them too.
  return st.st_mode & 07777;
}

// A joined session fetches its configuration, renders it and writes transport.secret, while a
// launch session is current: neither its log nor launcher.log holds a secret.
class SecretFile : public HuntCalls {
 protected:
  // The body runs after the members are initialized, so `log` was opened while no launch session
  // was set and lies in the user's local data folder. Lines written later also reach launcher.log
  // in `launch_session`, so the two texts come from different places.
  SecretFile() { logs::set_session_log_path(log_state, launch_session.path()); }

  // Leaves fill_random at its default. Opening the log and making the folder need random names, so
  // that default has to be a working source.
  SessionStorageEnv env() { return {.folders = user.folders, .log_state = log_state}; }

  std::vector<std::string> logs() const {
    return {::ql::testing::read_file(log.path),
            ::ql::testing::read_file(launch_session / "launcher.log")};
  }

  ::ql::testing::TempUserFolders user;
  ::ql::testing::TempDir launch_session;
  // Must stay above `log` and `folder`: their initializers call env(), which uses this state and
  // `user`.
  logs::SessionLogState log_state;
  // value() throws when the log cannot be opened, which fails the test during setup and not later
  // with a confusing read error.
  PlayerHostLog log = open_player_host_log(env(), kSession, 8, SessionSide::join).value();
  fs::path folder = player_host_storage_dir(env(), kSession, 8).value();
};

TEST_F(SecretFile, HoldsTheSecretBlockWhileNoLogLineCarriesASecret) {
  const auto config = fetch_transport_config(app, kSession, 8);
  ASSERT_TRUE(config) << config.error();
  const auto secrets = render_transport_secrets(*config, TransportSecretsRole::join, "1000");
  ASSERT_TRUE(secrets) << secrets.error();
  // Does two things in one call: it writes the one-use file and then logs a line with the counts
  // from the rendered secrets.
  const auto path = write_transport_secret_file(folder, *secrets, log_state, log);
  ASSERT_TRUE(path) << path.error();

  EXPECT_EQ(*path, folder / kTransportSecretFile);
  EXPECT_EQ(::ql::testing::read_file(*path), secrets->secret_block);
  EXPECT_EQ(mode_of(*path), 0600u);
  for (const std::string& text : logs()) {
    // The counts come from join_config: one STUN address, two TURN addresses, a credential and one
    // peer. They tell a maintainer what was configured without quoting an address or a name.
    EXPECT_THAT(text, HasSubstr("[launcher] TRANSPORT_CONFIG_READY stunUrls=1 turnUrls=2 "
                                "turnCredential=1 peers=1\n"));
    // Holds for both logs, though the values are unknown to the redaction; they must simply never
    // be passed to it.
    for (const std::string& secret : {kTurnCredential, kTurnUser, kHostKey}) {
      EXPECT_THAT(text, Not(HasSubstr(secret)));
    }
  }

  // One use only: a second write is refused, the file and the logs stay as they are.
  const auto logged = logs();
  // The file exists by now, so creating it fails even though the contents would be the same.
  EXPECT_EQ(write_transport_secret_file(folder, *secrets, log_state, log),
            std::unexpected(std::string(kOneUseFileNotCreated)));
  EXPECT_EQ(::ql::testing::read_file(*path), secrets->secret_block);
  // A refused write adds no line either, so the ready line stands in each log once for the file
  // that was really written.
  EXPECT_EQ(logs(), logged);
}

// The values themselves pass the log redaction: were they written, the check above would see them.
TEST_F(SecretFile, TheSecretsWouldShowIfTheyWereLogged) {
  // Writes the values on purpose, under the names they have in the secret block. Neither
  // "turn_credential" nor "peer" is a key that the redaction hides.
  write_redacted_log_line(log_state, log, kLauncherSource,
                          "turn_credential=" + kTurnCredential + " peer=acc-host,1000," + kHostKey);
  for (const std::string& text : logs()) {
    EXPECT_THAT(text, HasSubstr(kTurnCredential));
    EXPECT_THAT(text, HasSubstr(kHostKey));
  }
}

}  // namespace
}  // namespace ql::coop
