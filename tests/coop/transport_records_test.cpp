/*
 * Checks the functions that turn JSON text into transport records, and those that check or search
 * the peers in them. Most reading cases take one good text, let replaced() change a piece of it,
 * and compare the whole result with a hand-built record or expect no result. Reading and checking
 * are separate steps: a read accepts the transport key "k" and an expiry that is no date, while
 * check_transport_peers judges the form of ids and keys. The case tables feed parameterised tests,
 * and a row's name becomes part of its test's name.
 */
#include "coop/transport_records.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace ql::coop {
namespace {

// A transport key with both "-" and "_" (the unpadded base64url form of 32 bytes).
constexpr std::string_view kKey = "yMnKy8zNzs_Q0dLT1NXW19jZ2tvc3d7f4OHi4-Tl5uc";

// The rows below find their piece by exact text, so spelling, order and the lack of blanks matter
// here. The first ICE server has no user or credential and the second has both, so the optional
// texts are seen absent and present.
constexpr std::string_view kConfig =
    R"({"generation":7,"localAccountId":"acc-local","localPeerId":"1001",)"
    R"("hostAccountId":"acc-host","hostPeerId":"1000",)"
    R"("iceServers":[{"urls":["stun:stun.example.test:3478"]},)"
    R"({"urls":["turn:turn.example.test:3478","turns:turn.example.test:5349"],)"
    R"("username":"user","credential":"secret"}],)"
    R"("peers":[{"accountId":"acc-peer","peerId":"1002",)"
    R"("transportKey":"yMnKy8zNzs_Q0dLT1NXW19jZ2tvc3d7f4OHi4-Tl5uc"}],)"
    R"("relay":{"allowed":true,"expiresAt":"2030-01-02T03:04:05Z"}})";

// Written by hand and not derived from kConfig, so the two must be changed together. Each call
// returns a new record, which a row may alter without touching another row.
TransportConfig expected_config() {
  TransportConfig c;
  c.generation = 7;
  c.local_account_id = "acc-local";
  c.local_peer_id = "1001";
  c.host_account_id = "acc-host";
  c.host_peer_id = "1000";
  c.ice_servers = {
      IceServerEntry{{"stun:stun.example.test:3478"}, std::nullopt, std::nullopt},
      IceServerEntry{
          {"turn:turn.example.test:3478", "turns:turn.example.test:5349"}, "user", "secret"},
  };
  c.peers = {IcePeerEntry{"acc-peer", "1002", std::string(kKey)}};
  c.relay = RelayGrant{true, "2030-01-02T03:04:05Z"};
  return c;
}

// Every case table's rows print as their names.
template <class Case>
requires requires(const Case& c) {
  c.name;
}
// GoogleTest finds this by argument-dependent lookup, since the row types live in this namespace.
// The constraint leaves types without a name member to their usual printing.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// `base` with the first occurrence of `from` replaced by `to`.
std::string replaced(std::string_view base, std::string_view from, std::string_view to) {
  std::string body(base);
  const auto at = body.find(from);
  // A piece that no longer occurs fails the test by name; otherwise the row would run on the
  // unchanged good text and mislead. An empty piece is found at position 0, so replacing it with
  // nothing gives the text as it was.
  if (at == std::string::npos) {
    ADD_FAILURE() << "no \"" << from << "\" in " << base;
    return body;
  }
  body.replace(at, from.size(), to);
  return body;
}

TEST(TransportConfigRead, ReadsEveryField) {
  auto config = read_transport_config(kConfig);
  ASSERT_TRUE(config);
  EXPECT_EQ(*config, expected_config());
}

TEST(TransportConfigRead, NullRelayReadsLikeNoRelay) {
  auto with_null = read_transport_config(
      replaced(kConfig, R"({"allowed":true,"expiresAt":"2030-01-02T03:04:05Z"})", " \t\r\n null "));
  // The comma before the key goes too, or the text would be refused for a trailing comma and not
  // show what a missing relay means.
  auto without = read_transport_config(
      replaced(kConfig, R"(,"relay":{"allowed":true,"expiresAt":"2030-01-02T03:04:05Z"})", ""));
  ASSERT_TRUE(with_null);
  ASSERT_TRUE(without);
  EXPECT_EQ(*with_null, *without);
  EXPECT_FALSE(with_null->relay.has_value());
}

// Each row changes one piece of the good answer; the answer still reads, as `expect` says.
struct ReadableCase {
  std::string_view name;
  std::string_view from;
  std::string_view to;
  // Alters the expected record, not the one read, so one comparison covers the changed field and
  // shows that the others kept their values.
  std::function<void(TransportConfig&)> expect;
};

class ReadableTransportConfig : public ::testing::TestWithParam<ReadableCase> {};

TEST_P(ReadableTransportConfig, Reads) {
  const auto& c = GetParam();
  auto config = read_transport_config(replaced(kConfig, c.from, c.to));
  ASSERT_TRUE(config);
  TransportConfig expected = expected_config();
  c.expect(expected);
  EXPECT_EQ(*config, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadableTransportConfig,
    ::testing::Values(
        ReadableCase{"generation_largest", R"("generation":7)", R"("generation":4294967295)",
                     [](TransportConfig& c) { c.generation = 4294967295U; }},
        ReadableCase{"generation_zero", R"("generation":7)", R"("generation":0)",
                     [](TransportConfig& c) { c.generation = 0; }},
        ReadableCase{"ice_servers_empty", R"("iceServers":[)", R"("iceServers":[],"x":[)",
                     [](TransportConfig& c) { c.ice_servers.clear(); }},
        ReadableCase{"peers_empty", R"("peers":[)", R"("peers":[],"x":[)",
                     [](TransportConfig& c) { c.peers.clear(); }},
        ReadableCase{"ice_server_only_empty_urls", R"({"urls":["stun:stun.example.test:3478"]})",
                     R"({"urls":[]})", [](TransportConfig& c) { c.ice_servers[0].urls.clear(); }},
        ReadableCase{"ice_server_null_user_and_credential", R"("username":"user","credential")",
                     R"("username":null,"credential":null,"x")",
                     [](TransportConfig& c) {
                       // A null user or credential reads like one left out. The trailing "x" in
                       // the replacement takes over the value "secret", so the object stays well
                       // formed.
                       c.ice_servers[1].username.reset();
                       c.ice_servers[1].credential.reset();
                     }},
        ReadableCase{"relay_empty_object", R"({"allowed":true,"expiresAt":"2030-01-02T03:04:05Z"})",
                     "{}",
                     [](TransportConfig& c) {
                       // An object without members is still a grant, with allowed false and no
                       // expiry. That differs from a null relay, which gives no grant.
                       c.relay = RelayGrant{false, std::nullopt};
                     }},
        ReadableCase{"relay_expiry_null", R"("expiresAt":"2030-01-02T03:04:05Z")",
                     R"("expiresAt":null)",
                     [](TransportConfig& c) { c.relay->expires_at.reset(); }},
        ReadableCase{"relay_expiry_kept_unchecked", R"("2030-01-02T03:04:05Z")",
                     R"(" not a date ")",
                     [](TransportConfig& c) { c.relay->expires_at = " not a date "; }},
        ReadableCase{"texts_kept_exactly_after_unescaping", R"("localAccountId":"acc-local")",
                     R"("localAccountId":" a\u00e9\n\"b\" ")",
                     [](TransportConfig& c) { c.local_account_id = " a\xC3\xA9\n\"b\" "; }},
        ReadableCase{"unknown_keys_skipped_even_twice", R"({"generation":7,)",
                     R"({"extra":{"a":1,"a":[null]},"extra":3,"Generation":"x","generation":7,)",
                     [](TransportConfig&) {}},
        ReadableCase{"unknown_key_in_entries_skipped", R"("peerId":"1002",)",
                     R"("peerId":"1002","note":null,"note":{},)", [](TransportConfig&) {}},
        ReadableCase{"escaped_key_names_a_field", R"("generation":7)", R"("gener\u0061tion":8)",
                     [](TransportConfig& c) { c.generation = 8; }},
        ReadableCase{"blanks_around_the_value", R"({"generation")", " \t\r\n{ \"generation\"",
                     [](TransportConfig&) {}},
        ReadableCase{"blanks_after_closing_brace", R"(Z"}})", "Z\"}} \t\r\n",
                     [](TransportConfig&) {}},
        ReadableCase{"keys_in_another_order", R"({"generation":7,"localAccountId":"acc-local",)",
                     R"({"localAccountId":"acc-local","generation":7,)", [](TransportConfig&) {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each row changes one piece of the good answer; every one makes it unreadable.
struct Spoil {
  std::string_view name;
  std::string_view from;
  std::string_view to;
};

class UnreadableTransportConfig : public ::testing::TestWithParam<Spoil> {};

TEST_P(UnreadableTransportConfig, IsRefused) {
  const std::string body = replaced(kConfig, GetParam().from, GetParam().to);
  EXPECT_FALSE(read_transport_config(body).has_value()) << body;
}

// Must equal the relay value in kConfig letter for letter, because the rows of the relay table
// search for it there.
constexpr std::string_view kRelay = R"({"allowed":true,"expiresAt":"2030-01-02T03:04:05Z"})";

// The generation must be written as a plain whole number up to 4294967295, so 4294967296 is one
// too many, and 1.0 and 1e3 are refused although their values are whole. Naming the field twice is
// refused even with equal values, and also when one name is escaped.
INSTANTIATE_TEST_SUITE_P(
    Generation, UnreadableTransportConfig,
    ::testing::Values(
        Spoil{"too_large", "\"generation\":7", "\"generation\":4294967296"},
        Spoil{"negative", "\"generation\":7", "\"generation\":-1"},
        Spoil{"fraction", "\"generation\":7", "\"generation\":1.0"},
        Spoil{"exponent", "\"generation\":7", "\"generation\":1e3"},
        Spoil{"text", "\"generation\":7", "\"generation\":\"7\""},
        Spoil{"null", "\"generation\":7", "\"generation\":null"},
        Spoil{"true", "\"generation\":7", "\"generation\":true"},
        Spoil{"other_case_only", "\"generation\":7", "\"Generation\":7"},
        Spoil{"twice_same_value", "\"generation\":7", "\"generation\":7,\"generation\":7"},
        Spoil{"twice_escaped", "\"generation\":7", "\"generation\":7,\"gener\\u0061tion\":7"}),
    [](const auto& info) { return std::string(info.param.name); });

// Most rows cut a member out together with its comma, so the rest is valid JSON and the missing
// field is the reason for the refusal. The last three rename the key instead, which has the same
// effect because a name in another spelling is an unknown key.
INSTANTIATE_TEST_SUITE_P(
    Missing, UnreadableTransportConfig,
    ::testing::Values(Spoil{"generation", "\"generation\":7,", ""},
                      Spoil{"local_account", "\"localAccountId\":\"acc-local\",", ""},
                      Spoil{"local_peer", "\"localPeerId\":\"1001\",", ""},
                      Spoil{"host_account", "\"hostAccountId\":\"acc-host\",", ""},
                      Spoil{"host_peer", "\"hostPeerId\":\"1000\",", ""},
                      Spoil{"ice_servers", "\"iceServers\"", "\"iceservers\""},
                      Spoil{"peers", "\"peers\"", "\"Peers\""},
                      Spoil{"peer_transport_key", ",\"transportKey\"", ",\"transport_key\""}),
    [](const auto& info) { return std::string(info.param.name); });

// A required text may be neither null nor a number. The user name may be null, yet null followed
// by a text is refused, because the repetition counts and not the value. In the last row the byte
// C3 must be followed by a continuation byte, which "(" is not.
INSTANTIATE_TEST_SUITE_P(
    Texts, UnreadableTransportConfig,
    ::testing::Values(
        Spoil{"local_account_null", "\"acc-local\"", "null"},
        Spoil{"host_peer_number", "\"hostPeerId\":\"1000\"", "\"hostPeerId\":1000"},
        Spoil{"peer_id_number", "\"peerId\":\"1002\"", "\"peerId\":1002"},
        Spoil{"account_id_null", "\"accountId\":\"acc-peer\"", "\"accountId\":null"},
        Spoil{"username_number", "\"username\":\"user\"", "\"username\":5"},
        Spoil{"credential_false", "\"credential\":\"secret\"", "\"credential\":false"},
        Spoil{"host_account_twice", "\"hostAccountId\":\"acc-host\"",
              "\"hostAccountId\":\"acc-host\",\"hostAccountId\":\"acc-host\""},
        Spoil{"username_twice_first_null", "\"username\":\"user\"",
              "\"username\":null,\"username\":\"user\""},
        Spoil{"peer_id_twice", "\"peerId\":\"1002\"", "\"peerId\":\"1002\",\"peerId\":\"1002\""},
        Spoil{"invalid_utf8", "acc-local", "acc-\xC3("}),
    [](const auto& info) { return std::string(info.param.name); });

// A list must be an array: null does not read as an empty list, and a single object or text is not
// taken as a list of one. One bad element spoils the whole configuration. An empty urls list is
// readable, as shown further up, but a missing one is not.
INSTANTIATE_TEST_SUITE_P(
    Lists, UnreadableTransportConfig,
    ::testing::Values(
        Spoil{"ice_servers_null", "\"iceServers\":[", "\"iceServers\":null,\"x\":["},
        Spoil{"ice_servers_single_entry",
              "\"iceServers\":[{\"urls\":[\"stun:stun.example.test:3478\"]},",
              "\"iceServers\":{\"urls\":[]},\"x\":["},
        Spoil{"ice_server_element_null", "\"iceServers\":[", "\"iceServers\":[null,"},
        Spoil{"ice_server_element_array", "\"iceServers\":[", "\"iceServers\":[[],"},
        Spoil{"urls_single_text", "[\"stun:stun.example.test:3478\"]",
              "\"stun:stun.example.test:3478\""},
        Spoil{"urls_null", "[\"stun:stun.example.test:3478\"]", "null"},
        Spoil{"urls_element_null", "[\"stun:stun.example.test:3478\"]", "[null]"},
        Spoil{"urls_element_number", "[\"stun:stun.example.test:3478\"]", "[\"stun:a\",3478]"},
        Spoil{"urls_missing", "{\"urls\":[\"stun:stun.example.test:3478\"]}", "{}"},
        Spoil{"urls_twice", "{\"urls\":[\"stun:stun.example.test:3478\"]}",
              "{\"urls\":[],\"urls\":[]}"},
        Spoil{"peers_null", "\"peers\":[{", "\"peers\":null,\"x\":[{"},
        Spoil{"peers_single_entry", "\"peers\":[",
              "\"peers\":{\"accountId\":\"a\",\"peerId\":\"1\",\"transportKey\":\"k\"},\"x\":["},
        Spoil{"peers_element_null", "\"peers\":[", "\"peers\":[null,"},
        Spoil{"peers_twice_same_value", "\"peers\":[", "\"peers\":[],\"peers\":["},
        Spoil{"ice_servers_twice", "\"iceServers\":[", "\"iceServers\":[],\"iceServers\":["}),
    [](const auto& info) { return std::string(info.param.name); });

// Just the exact literal null, with or without blanks around it, stands for no grant. The row cut
// short at the end also removes the closing brace, so that the input stops in the middle of the
// literal. A relay named twice is refused in either order of null and object.
INSTANTIATE_TEST_SUITE_P(
    Relay, UnreadableTransportConfig,
    ::testing::Values(Spoil{"null_cut_short", kRelay, "nul"},
                      Spoil{"null_cut_short_at_end",
                            R"({"allowed":true,"expiresAt":"2030-01-02T03:04:05Z"}})", "nul"},
                      Spoil{"null_cut_to_n", kRelay, "n"}, Spoil{"null_misspelt", kRelay, "nulL"},
                      Spoil{"null_capital", kRelay, "Null"},
                      Spoil{"null_with_tail", kRelay, "nulls"},
                      Spoil{"null_text", kRelay, "\"null\""}, Spoil{"false", kRelay, "false"},
                      Spoil{"array", kRelay, "[true,\"2030-01-02T03:04:05Z\"]"},
                      Spoil{"null_then_relay_again", kRelay, "null,\"relay\":null"},
                      Spoil{"grant_then_null", kRelay, R"({"allowed":true},"relay":null)"},
                      Spoil{"allowed_null", "\"allowed\":true", "\"allowed\":null"},
                      Spoil{"allowed_text", "\"allowed\":true", "\"allowed\":\"true\""},
                      Spoil{"allowed_number", "\"allowed\":true", "\"allowed\":1"},
                      Spoil{"allowed_twice", "\"allowed\":true",
                            "\"allowed\":true,\"allowed\":true"},
                      Spoil{"expiry_number", "\"2030-01-02T03:04:05Z\"", "20300102"}),
    [](const auto& info) { return std::string(info.param.name); });

// Blanks may follow the value, but nothing else may, and a byte order mark in front is refused. A
// skipped key is still parsed: [1,] or tru under "x" makes the whole text unreadable although the
// value is not used.
INSTANTIATE_TEST_SUITE_P(
    Document, UnreadableTransportConfig,
    ::testing::Values(
        Spoil{"text_after_value", "Z\"}}", "Z\"}} x"}, Spoil{"second_value", "Z\"}}", "Z\"}}{}"},
        Spoil{"extra_brace", "Z\"}}", "Z\"}}}"}, Spoil{"cut_short", "Z\"}}", "Z\"}"},
        Spoil{"byte_order_mark", "{\"generation\"", "\xEF\xBB\xBF{\"generation\""},
        Spoil{"unknown_key_malformed", "\"generation\":7,", "\"generation\":7,\"x\":[1,},"},
        Spoil{"unknown_key_bad_literal", "\"generation\":7,", "\"generation\":7,\"x\":tru,"},
        Spoil{"trailing_comma", "Z\"}}", "Z\"},}"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TransportConfigRead, RefusesWhatIsNoObject) {
  // The array holds a complete good configuration, so it is the wrapping that gets refused. The
  // bare {} below is an object but lacks the required fields.
  const std::string in_array = "[" + std::string(kConfig) + "]";
  for (std::string_view body :
       {std::string_view(in_array), std::string_view(""), std::string_view(" "),
        std::string_view("null"), std::string_view("[]"), std::string_view("7"),
        std::string_view("\"{}\""), std::string_view("{}")}) {
    EXPECT_FALSE(read_transport_config(body).has_value()) << body;
  }
}

// read_optional_relay_grant on values of a strictly parsed document.
struct RelayCase {
  std::string_view name;
  std::string_view value;
  // Tells two empty outcomes apart: true with no grant means that null was read, false means that
  // the value could not be read and the grant is not compared.
  bool readable;
  std::optional<RelayGrant> grant;
};

class OptionalRelayGrant : public ::testing::TestWithParam<RelayCase> {};

TEST_P(OptionalRelayGrant, ReadsNullAsNoGrantAndOtherwiseAGrantObject) {
  const auto& c = GetParam();
  // In this mode a repeated member does not fail the parse. The row that names expiresAt twice
  // passes this step and is refused by read_optional_relay_grant, so both halves are needed to
  // catch a repetition.
  auto document = core::parse_strict_json(c.value, core::RepeatedMember::poisoned);
  ASSERT_TRUE(document) << c.value;
  auto read = read_optional_relay_grant(document->value);
  ASSERT_EQ(read.has_value(), c.readable) << c.value;
  if (c.readable) {
    EXPECT_EQ(*read, c.grant);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OptionalRelayGrant,
    ::testing::Values(
        RelayCase{"null", " \t\r\n null", true, std::nullopt},
        RelayCase{"empty_object", "{}", true, RelayGrant{false, std::nullopt}},
        RelayCase{"allowed_with_expiry", R"({"expiresAt":"2030-01-01T00:00:00Z","allowed":true})",
                  true, RelayGrant{true, "2030-01-01T00:00:00Z"}},
        RelayCase{"not_allowed_expiry_null", R"({"allowed":false,"expiresAt":null,"x":1})", true,
                  RelayGrant{false, std::nullopt}},
        RelayCase{"null_text", R"("null")", false, std::nullopt},
        RelayCase{"false", "false", false, std::nullopt},
        RelayCase{"empty_array", "[]", false, std::nullopt},
        RelayCase{"allowed_null", R"({"allowed":null})", false, std::nullopt},
        RelayCase{"expiry_twice", R"({"expiresAt":null,"expiresAt":null})", false, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Holds an unknown member, "seen", and a key of one letter: reading a peer list checks the types
// of the values, not the form of a transport key.
constexpr std::string_view kPeerList =
    R"({"generation":3,"peers":[{"accountId":"acc-1","peerId":"11",)"
    R"("transportKey":"yMnKy8zNzs_Q0dLT1NXW19jZ2tvc3d7f4OHi4-Tl5uc","seen":1},)"
    R"({"accountId":"acc-2","peerId":"12","transportKey":"k"}]})";

struct PeerListCase {
  std::string_view name;
  std::string_view from;
  std::string_view to;
  std::optional<PeerList> expected;  // none: unreadable
};

class PeerListRead : public ::testing::TestWithParam<PeerListCase> {};

TEST_P(PeerListRead, ReadsOrRefuses) {
  const auto& c = GetParam();
  const std::string body = replaced(kPeerList, c.from, c.to);
  EXPECT_EQ(read_peer_list(body), c.expected) << body;
}

const PeerList kTwoPeers{
    3, {PeerListEntry{"acc-1", "11", std::string(kKey)}, PeerListEntry{"acc-2", "12", "k"}}};

// Unlike the configuration, a peer list may leave out "peers", which reads as an empty list; null
// is still refused. The generation follows the same rule as above, so 3e0 is refused although it
// equals 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, PeerListRead,
    ::testing::Values(
        PeerListCase{"as_sent", "", "", kTwoPeers},
        PeerListCase{"only_generation", R"(,"peers":[)", R"(,"x":[)", PeerList{3, {}}},
        PeerListCase{"peers_empty", R"("peers":[{)", R"("peers":[],"x":[{)", PeerList{3, {}}},
        PeerListCase{"generation_largest", R"("generation":3)", R"("generation":4294967295)",
                     PeerList{4294967295U, kTwoPeers.peers}},
        PeerListCase{"unknown_key_twice", R"({"generation":3,)",
                     R"({"next":1,"next":2,"generation":3,)", kTwoPeers},
        PeerListCase{"peers_null", R"("peers":[{)", R"("peers":null,"x":[{)", std::nullopt},
        PeerListCase{"peers_single_entry", R"("peers":[)",
                     R"("peers":{"accountId":"a","peerId":"1","transportKey":"k"},"x":[)",
                     std::nullopt},
        PeerListCase{"peers_twice", R"("peers":[)", R"("peers":[],"peers":[)", std::nullopt},
        PeerListCase{"element_null", R"("peers":[)", R"("peers":[null,)", std::nullopt},
        PeerListCase{"peer_id_number", R"("peerId":"12")", R"("peerId":12)", std::nullopt},
        PeerListCase{"transport_key_missing", R"(,"transportKey":"k")", "", std::nullopt},
        PeerListCase{"generation_missing", R"("generation":3,)", "", std::nullopt},
        PeerListCase{"generation_too_large", R"("generation":3)", R"("generation":4294967296)",
                     std::nullopt},
        PeerListCase{"generation_negative", R"("generation":3)", R"("generation":-1)",
                     std::nullopt},
        PeerListCase{"generation_exponent", R"("generation":3)", R"("generation":3e0)",
                     std::nullopt},
        PeerListCase{"generation_text", R"("generation":3)", R"("generation":"3")", std::nullopt},
        PeerListCase{"generation_null", R"("generation":3)", R"("generation":null)", std::nullopt},
        PeerListCase{"generation_twice", R"("generation":3)", R"("generation":3,"generation":3)",
                     std::nullopt},
        PeerListCase{"text_after_value", R"("k"}]})", R"("k"}]},)", std::nullopt},
        PeerListCase{"blanks_after_value", R"("k"}]})", "\"k\"}]}\r\n\t ", kTwoPeers}),
    [](const auto& info) { return std::string(info.param.name); });

// The eight names themselves are read by every test of a whole configuration above.
TEST(TransportConfigField, SkipsEveryOtherKey) {
  // Near misses in case, length and surrounding blanks. The explicit length 6 keeps the NUL in the
  // view; without it the view would end before the NUL and be the real name "relay".
  for (std::string_view key :
       {std::string_view("Generation"), std::string_view("RELAY"), std::string_view("iceservers"),
        std::string_view("peer"), std::string_view("peers "), std::string_view(" relay"),
        std::string_view("relay\0", 6), std::string_view(""),
        std::string_view("hostPeerIdentifier")}) {
    EXPECT_EQ(match_transport_config_field(key), TransportConfigField::skip)
        << "key \"" << key << "\"";
  }
}

struct PeerCase {
  std::string_view name;
  IcePeerEntry peer;
  bool well_formed;
};

class WellFormedPeer : public ::testing::TestWithParam<PeerCase> {};

TEST_P(WellFormedPeer, IsChecked) {
  EXPECT_EQ(check_transport_peers({GetParam().peer}), GetParam().well_formed);
}

// The default key is well formed, so a row of the account and peer tables can be refused just for
// the text it varies.
IcePeerEntry peer(std::string account_id, std::string peer_id,
                  std::string transport_key = std::string(kKey)) {
  return IcePeerEntry{std::move(account_id), std::move(peer_id), std::move(transport_key)};
}

// An account id has 1 to 64 ASCII letters, digits or hyphens; the rows at 64 and 65 characters
// mark the upper edge.
INSTANTIATE_TEST_SUITE_P(
    AccountId, WellFormedPeer,
    ::testing::Values(PeerCase{"one_character", peer("a", "1"), true},
                      PeerCase{"all_allowed", peer("AZaz09-", "1"), true},
                      PeerCase{"sixty_four", peer(std::string(64, 'x'), "1"), true},
                      PeerCase{"sixty_five", peer(std::string(65, 'x'), "1"), false},
                      PeerCase{"empty", peer("", "1"), false},
                      PeerCase{"underscore", peer("acc_1", "1"), false},
                      PeerCase{"dot", peer("acc.1", "1"), false},
                      PeerCase{"blank", peer("acc 1", "1"), false},
                      PeerCase{"non_ascii", peer("acc\xC3\xA9", "1"), false}),
    [](const auto& info) { return std::string(info.param.name); });

// A peer id is a decimal number from 1 to 18446744073709551615, the largest unsigned 64-bit value,
// without sign, blank or leading zero. The length alone cannot decide: 10000000000000000000 and
// 99999999999999999999 both have twenty digits, but the second is too large.
INSTANTIATE_TEST_SUITE_P(
    PeerId, WellFormedPeer,
    ::testing::Values(
        PeerCase{"one", peer("a", "1"), true},
        PeerCase{"largest", peer("a", "18446744073709551615"), true},
        PeerCase{"twenty_digits_below_largest", peer("a", "10000000000000000000"), true},
        PeerCase{"nineteen_nines", peer("a", "9999999999999999999"), true},
        PeerCase{"largest_plus_one", peer("a", "18446744073709551616"), false},
        PeerCase{"twenty_nines", peer("a", "99999999999999999999"), false},
        PeerCase{"twenty_one_digits", peer("a", "100000000000000000000"), false},
        PeerCase{"zero", peer("a", "0"), false}, PeerCase{"leading_zero", peer("a", "01"), false},
        PeerCase{"empty", peer("a", ""), false}, PeerCase{"minus", peer("a", "-1"), false},
        PeerCase{"plus", peer("a", "+1"), false}, PeerCase{"letter", peer("a", "12a"), false},
        PeerCase{"blank", peer("a", " 1"), false}),
    [](const auto& info) { return std::string(info.param.name); });

// The length must be 43: the first row has 8 + 35 characters. The padding, plus and slash rows
// also come to 43, as 42 + 1, so the last character is what gets them refused. Both belong to the
// check, length and alphabet.
INSTANTIATE_TEST_SUITE_P(
    TransportKey, WellFormedPeer,
    ::testing::Values(PeerCase{"all_allowed", peer("a", "1", "AZaz09-_" + std::string(35, 'k')),
                               true},
                      PeerCase{"forty_two", peer("a", "1", std::string(42, 'k')), false},
                      PeerCase{"forty_four", peer("a", "1", std::string(44, 'k')), false},
                      PeerCase{"empty", peer("a", "1", ""), false},
                      PeerCase{"padding", peer("a", "1", std::string(42, 'k') + "="), false},
                      PeerCase{"plus", peer("a", "1", std::string(42, 'k') + "+"), false},
                      PeerCase{"slash", peer("a", "1", std::string(42, 'k') + "/"), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CheckTransportPeers, AnswersForTheWholeList) {
  const IcePeerEntry good = peer("acc-1", "11");
  // Bad because of the leading zero. Placed last and then first below, it shows that one such peer
  // fails the list wherever it stands, while the same good peer twice is no fault.
  const IcePeerEntry bad = peer("acc-2", "012");
  EXPECT_TRUE(check_transport_peers({}));
  EXPECT_TRUE(check_transport_peers({good, good, peer("acc-3", "13")}));
  EXPECT_FALSE(check_transport_peers({good, bad}));
  EXPECT_FALSE(check_transport_peers({bad, good}));
}

TEST(LacksTransportPeer, ComparesAccountIdsExactly) {
  const std::vector<IcePeerEntry> peers{peer("acc-1", "11"), peer("acc-2", "12")};
  EXPECT_TRUE(lacks_transport_peer({}, "acc-1"));
  EXPECT_FALSE(lacks_transport_peer(peers, "acc-1"));
  EXPECT_FALSE(lacks_transport_peer(peers, "acc-2"));
  // From here on the ids are near "acc-1" but differ in case, stop short or run on; none counts as
  // present. An empty id does not match either.
  EXPECT_TRUE(lacks_transport_peer(peers, "ACC-1"));
  EXPECT_TRUE(lacks_transport_peer(peers, "acc-"));
  EXPECT_TRUE(lacks_transport_peer(peers, "acc-11"));
  EXPECT_TRUE(lacks_transport_peer(peers, ""));
}

}  // namespace
}  // namespace ql::coop
