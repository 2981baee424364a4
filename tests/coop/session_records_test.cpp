/*
 * Pins down how the JSON answers that start a host or a join are read into records, and which host
 * records then pass the binding check. Rule tables give each key its type, its treatment when
 * missing and a valid raw value; Answer turns them into body text, and for_each_key runs one check
 * over the rules of both answers. Reading and checking are separate steps: the readers judge JSON
 * shape, types and integer widths, while check_bootstrap_bindings judges ranges and combinations.
 * The tables and the expected records repeat the same facts, so a new key has to be added to both.
 */
#include "coop/session_records.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ql::coop {
namespace {

// The rules of every key an answer's reader names: the JSON type, what a missing member means
// and a value that reads.
enum class Kind { text, boolean, integer, artifacts };
// For refused, a missing member and a null both refuse the answer. For defaulted, a missing member
// takes a fixed default but null still refuses. For null_absent, missing and null both leave the
// field at std::nullopt.
enum class Absent { refused, defaulted, null_absent };

// valid is raw JSON text, so a text value carries its own quotes inside the literal, while a
// number such as 12 has none. The views point at string literals, which live as long as the
// program.
struct KeyRule {
  std::string_view key;
  Kind kind;
  Absent absent;
  std::string_view valid;
};

constexpr std::string_view kArtifactsObject =
    R"({"gameExe":"h-game","internalServer":"h-server","winmmProxy":"h-proxy",)"
    R"("transportModule":"h-module","transportRuntime":"h-runtime",)"
    R"("admissionPublicKey":"h-key"})";

// Each defaulted row holds a value other than its default, such as false where a missing
// evidenceCollection gives true, so ReadsEveryKey would catch a reader that ignored the key. Both
// answers carry these keys at the top level, beside their own.
constexpr KeyRule kDescriptorKeys[] = {
    {"keyId", Kind::text, Absent::refused, R"("key-7")"},
    {"sessionId", Kind::text, Absent::refused, R"("session-1")"},
    {"partyId", Kind::text, Absent::refused, R"("party-3")"},
    {"partyRevision", Kind::integer, Absent::refused, "12"},
    {"huntDefinitionId", Kind::text, Absent::refused, R"("hunt-def-5")"},
    {"zodudCompletionMode", Kind::text, Absent::refused, R"("STRICT")"},
    {"generation", Kind::integer, Absent::refused, "9"},
    {"build", Kind::integer, Absent::refused, "123456"},
    {"bridgeProtocol", Kind::integer, Absent::refused, "3"},
    {"virtualPort", Kind::integer, Absent::refused, "7000"},
    {"hostPeerId", Kind::text, Absent::refused, R"("76561198000000001")"},
    {"bridgeInstanceId", Kind::text, Absent::refused, R"("bridge-11")"},
    {"metadataNonce", Kind::text, Absent::refused, R"("nonce-13")"},
    {"forceRelay", Kind::boolean, Absent::refused, "true"},
    {"artifacts", Kind::artifacts, Absent::refused, kArtifactsObject},
    {"evidenceCollection", Kind::boolean, Absent::defaulted, "false"},
    {"coopTransport", Kind::text, Absent::defaulted, R"("ICE")"},
    {"sessionKind", Kind::text, Absent::defaulted, R"("REALM_HUB")"},
    {"hubKind", Kind::text, Absent::null_absent, R"("TRAINING")"},
    {"hubRoomId", Kind::text, Absent::null_absent, R"("room-2")"},
    {"maxPlayers", Kind::integer, Absent::null_absent, "16"},
    {"hostParticipates", Kind::boolean, Absent::defaulted, "false"},
    {"hostLocalClient", Kind::boolean, Absent::defaulted, "false"},
    {"realmId", Kind::text, Absent::null_absent, R"("realm-8")"},
};

// No key here may also stand in kJoinKeys or kDescriptorKeys. Answer::every would write a key
// shared with the descriptor twice, and KeysNotNamedAreSkipped expects the host's keys to mean
// nothing in a join answer.
constexpr KeyRule kHostKeys[] = {
    {"capability", Kind::text, Absent::defaulted, R"("cap-secret")"},
    {"hostTicket", Kind::text, Absent::defaulted, R"("host-ticket")"},
    {"backendUrl", Kind::text, Absent::refused, R"("https://backend.test/")"},
    {"serverUdpPort", Kind::integer, Absent::refused, "7777"},
    {"maximumPeers", Kind::integer, Absent::refused, "4"},
    {"matchmakerHuntId", Kind::text, Absent::refused, R"("Arena_MatchmakerHunt_Hard_012")"},
    {"mapPath", Kind::text, Absent::refused, R"("/Game/Maps/Hunt")"},
    {"behemothPath", Kind::text, Absent::refused, R"("/Game/Behemoths/Shrike")"},
    {"expectedPlayers", Kind::text, Absent::refused, R"("acct-1,acct-2")"},
    {"gameModePath", Kind::text, Absent::null_absent, R"("/Game/Modes/Hunt_C")"},
};

// Both are required, so the only optional keys of a join answer are those of the descriptor.
constexpr KeyRule kJoinKeys[] = {
    {"ticket", Kind::text, Absent::refused, R"("join-ticket")"},
    {"lobbyId", Kind::text, Absent::refused, R"("109775241058543776")"},
};

// A bootstrap answer as its members in order, each value as raw JSON text, so that a case can
// repeat a key or write a number exactly as it stands on the wire.
class Answer {
 public:
  // The answer with the required keys of `own` and of the descriptor.
  static Answer required(std::span<const KeyRule> own) {
    Answer a;
    // The braced list needs one element type, so the descriptor array is turned into a span
    // explicitly. Own keys come first in the body.
    for (auto rules : {own, std::span<const KeyRule>(kDescriptorKeys)}) {
      for (const KeyRule& r : rules) {
        // A required host answer thus has 7 own members and 15 of the descriptor, 22 in all.
        if (r.absent == Absent::refused) a.add(r.key, r.valid);
      }
    }
    return a;
  }
  // The answer with every key of `own` and of the descriptor.
  static Answer every(std::span<const KeyRule> own) {
    Answer a;
    for (auto rules : {own, std::span<const KeyRule>(kDescriptorKeys)}) {
      for (const KeyRule& r : rules) a.add(r.key, r.valid);
    }
    return a;
  }

  // Replaces the value of `key` (every member of it), or adds the member.
  Answer& set(std::string_view key, std::string_view raw) {
    // A key already present keeps its place and a new one goes to the end. On a required answer,
    // sessionId is replaced where it stands, while maxPlayers, absent there, is appended.
    bool found = false;
    for (auto& [k, v] : members_) {
      if (k == key) {
        v = raw;
        found = true;
      }
    }
    return found ? *this : add(key, raw);
  }
  // Does not look for the key first, so adding a key that is already there writes a repeated
  // member, which the duplicate tests rely on.
  Answer& add(std::string_view key, std::string_view raw) {
    members_.emplace_back(key, raw);
    return *this;
  }
  // Removes each member with this key; a key that is not there leaves the answer unchanged.
  Answer& drop(std::string_view key) {
    std::erase_if(members_, [&](const auto& m) { return m.first == key; });
    return *this;
  }

  // Keys are quoted and escaped by the JSON library, while values go in untouched, so a malformed
  // number such as 07 reaches the reader under test. An answer without members gives {}.
  std::string body() const {
    std::string out = "{";
    for (const auto& [key, raw] : members_) {
      // Before the first member only the opening brace is there, so a length above 1 means a comma
      // is due.
      if (out.size() > 1) out += ",";
      out += core::Json(key).dump() + ":" + raw;
    }
    return out + "}";
  }

 private:
  std::vector<std::pair<std::string, std::string>> members_;
};

// One of the two answers, with its own keys and its reader.
struct Role {
  std::string_view name;
  std::span<const KeyRule> own;
  // A plain function pointer is enough because the lambdas below capture nothing. It tells only
  // whether the body read; tests that compare fields call the readers directly.
  bool (*reads)(std::string_view body);
};

const Role kHost{"host", kHostKeys,
                 [](std::string_view body) { return read_host_bootstrap(body).has_value(); }};
const Role kJoin{"join", kJoinKeys,
                 [](std::string_view body) { return read_join_bootstrap(body).has_value(); }};
const Role kRoles[] = {kHost, kJoin};

// Calls `check` with every key rule of each answer, traced.
template <class Check>
void for_each_key(Check check) {
  // The host has 10 own rules and the join 2, each set followed by the 24 of the descriptor, so
  // check runs 34 + 26 = 60 times.
  for (const Role& role : kRoles) {
    for (auto rules : {role.own, std::span<const KeyRule>(kDescriptorKeys)}) {
      for (const KeyRule& rule : rules) {
        // The trace lives for one call, so a failure inside check names its answer and key, for
        // example "host build".
        SCOPED_TRACE(std::string(role.name) + " " + std::string(rule.key));
        check(role, rule);
      }
    }
  }
}

// Must match kArtifactsObject value by value, since the object form and the array form are both
// compared with this record.
ArtifactHashes expected_artifacts() {
  return {.game_exe = "h-game",
          .internal_server = "h-server",
          .winmm_proxy = "h-proxy",
          .transport_module = "h-module",
          .transport_runtime = "h-runtime",
          .admission_public_key = "h-key"};
}

// The descriptor of Answer::required: every optional field at its stated default.
CoopSessionDescriptor required_descriptor() {
  // The values of required keys repeat those of kDescriptorKeys, so a change to one side has to be
  // made on the other.
  return {.key_id = "key-7",
          .session_id = "session-1",
          .party_id = "party-3",
          .party_revision = 12,
          .hunt_definition_id = "hunt-def-5",
          .zodud_completion_mode = "STRICT",
          .generation = 9,
          .build = 123456,
          .bridge_protocol = 3,
          .virtual_port = 7000,
          .host_peer_id = "76561198000000001",
          .bridge_instance_id = "bridge-11",
          .metadata_nonce = "nonce-13",
          .force_relay = true,
          .artifacts = expected_artifacts(),
          .evidence_collection = true,
          .coop_transport = "STEAM_EXPERIMENTAL",
          .session_kind = "HUNT",
          .hub_kind = std::nullopt,
          .hub_room_id = std::nullopt,
          .max_players = std::nullopt,
          .host_participates = true,
          .host_local_client = true,
          .realm_id = std::nullopt};
}

// The host answer of Answer::required(kHostKeys): the optional keys at their stated defaults.
HostBootstrap required_host() {
  // A missing capability or hostTicket reads as empty text, whereas a missing gameModePath stays
  // std::nullopt.
  return {.capability = "",
          .host_ticket = "",
          .backend_url = "https://backend.test/",
          .server_udp_port = 7777,
          .maximum_peers = 4,
          .matchmaker_hunt_id = "Arena_MatchmakerHunt_Hard_012",
          .map_path = "/Game/Maps/Hunt",
          .behemoth_path = "/Game/Behemoths/Shrike",
          .expected_players = "acct-1,acct-2",
          .game_mode_path = std::nullopt,
          .descriptor = required_descriptor()};
}

TEST(HostBootstrapReader, MissingOptionalKeysTakeTheirDefaults) {
  EXPECT_EQ(read_host_bootstrap(Answer::required(kHostKeys).body()), required_host());
}

TEST(HostBootstrapReader, ReadsEveryKey) {
  // The lines below override exactly the optional fields, 3 of the host and 9 of the descriptor,
  // so each of them has to come from the body and not from a default.
  HostBootstrap expected = required_host();
  expected.capability = "cap-secret";
  expected.host_ticket = "host-ticket";
  expected.game_mode_path = "/Game/Modes/Hunt_C";
  CoopSessionDescriptor& d = expected.descriptor;
  d.evidence_collection = false;
  d.coop_transport = "ICE";
  d.session_kind = "REALM_HUB";
  d.hub_kind = "TRAINING";
  d.hub_room_id = "room-2";
  d.max_players = 16;
  d.host_participates = false;
  d.host_local_client = false;
  d.realm_id = "realm-8";
  EXPECT_EQ(read_host_bootstrap(Answer::every(kHostKeys).body()), expected);
}

TEST(JoinBootstrapReader, ReadsItsKeysAndTheDescriptor) {
  const JoinBootstrap expected{.ticket = "join-ticket",
                               .lobby_id = "109775241058543776",
                               .descriptor = required_descriptor()};
  EXPECT_EQ(read_join_bootstrap(Answer::required(kJoinKeys).body()), expected);
  // A lobby id is text to the reader: the Steam join checks it.
  auto odd = read_join_bootstrap(Answer::required(kJoinKeys).set("lobbyId", R"("-0")").body());
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->lobby_id, "-0");
}

TEST(BootstrapAnswerKeys, MissingRequiredKeyRefusesAndMissingOptionalKeyReads) {
  for_each_key([](const Role& role, const KeyRule& rule) {
    // Starting from all keys leaves exactly one missing, so the outcome depends on that key's rule
    // alone.
    Answer answer = Answer::every(role.own);
    answer.drop(rule.key);
    EXPECT_EQ(role.reads(answer.body()), rule.absent != Absent::refused);
  });
}

TEST(BootstrapAnswerKeys, NullReadsAsAbsentOnlyWhereAllowed) {
  for_each_key([](const Role& role, const KeyRule& rule) {
    // Missing and null differ for a defaulted key: an answer without capability reads, while one
    // with capability set to null refuses.
    EXPECT_EQ(role.reads(Answer::every(role.own).set(rule.key, "null").body()),
              rule.absent == Absent::null_absent);
  });
  // The loop above sees only success or failure; this part confirms that null leaves the field
  // empty.
  auto host = read_host_bootstrap(Answer::every(kHostKeys)
                                      .set("gameModePath", "null")
                                      .set("hubKind", "null")
                                      .set("hubRoomId", "null")
                                      .set("maxPlayers", "null")
                                      .set("realmId", "null")
                                      .body());
  ASSERT_TRUE(host);
  EXPECT_EQ(host->game_mode_path, std::nullopt);
  EXPECT_EQ(host->descriptor.hub_kind, std::nullopt);
  EXPECT_EQ(host->descriptor.hub_room_id, std::nullopt);
  EXPECT_EQ(host->descriptor.max_players, std::nullopt);
  EXPECT_EQ(host->descriptor.realm_id, std::nullopt);
}

TEST(BootstrapAnswerKeys, ValueOfAnotherTypeRefuses) {
  struct Sample {
    Kind kind;
    std::string_view raw;
  };
  // Artifacts come as an object or an array of six texts; these empty ones do not read.
  const Sample samples[] = {{Kind::text, R"("7")"},
                            {Kind::boolean, "true"},
                            {Kind::integer, "7"},
                            {Kind::artifacts, "{}"},
                            {Kind::artifacts, "[]"}};
  for_each_key([&](const Role& role, const KeyRule& rule) {
    for (const Sample& sample : samples) {
      // A sample of the rule's own kind could read, so it is skipped. For an integer key such as
      // build, the text "7", true, {} and [] remain, which shows that quoted digits are not
      // converted.
      if (sample.kind == rule.kind) continue;
      SCOPED_TRACE(sample.raw);
      EXPECT_FALSE(role.reads(Answer::every(role.own).set(rule.key, sample.raw).body()));
    }
  });
}

TEST(BootstrapAnswerKeys, NamedKeyTwiceRefuses) {
  for_each_key([](const Role& role, const KeyRule& rule) {
    // The same valid value twice still refuses.
    EXPECT_FALSE(role.reads(Answer::every(role.own).add(rule.key, rule.valid).body()));
  });
}

// Members that neither reader names leave the record as it was, however often they stand and
// whatever they hold.
TEST(BootstrapAnswerKeys, KeysNotNamedAreSkipped) {
  // Key names match exactly: another letter case or a trailing space makes a different key. The
  // nested keyId members and the repeated x show that the rules for named keys do not reach into
  // skipped values.
  const std::pair<std::string_view, std::string_view> extras[] = {
      {"extra", R"({"nested":[1,{"keyId":null}],"x":{"x":1,"x":2}})"},
      {"extra", R"([[],{},null,-0,1e30])"},
      {"extra", "null"},
      {"KeyId", "null"},
      {"keyid", R"("other")"},
      {"descriptor", R"({"keyId":"nested"})"},
      {"sessionId ", "1"},
  };
  const auto host = read_host_bootstrap(Answer::every(kHostKeys).body());
  const auto join = read_join_bootstrap(Answer::every(kJoinKeys).body());
  ASSERT_TRUE(host && join);
  Answer host_answer = Answer::every(kHostKeys);
  Answer join_answer = Answer::every(kJoinKeys);
  for (const auto& [key, raw] : extras) {
    host_answer.add(key, raw);
    join_answer.add(key, raw);
  }
  // Each answer's own keys are unknown to the other answer.
  for (const KeyRule& rule : kJoinKeys) host_answer.add(rule.key, "null").add(rule.key, "null");
  // A member that is both null and repeated would refuse the answer that names it, so an unchanged
  // record proves that the other reader passes over it.
  for (const KeyRule& rule : kHostKeys) join_answer.add(rule.key, "null").add(rule.key, "null");
  EXPECT_EQ(read_host_bootstrap(host_answer.body()), host);
  EXPECT_EQ(read_join_bootstrap(join_answer.body()), join);
}

TEST(BootstrapAnswerKeys, DescriptorNestedUnderItsOwnKeyRefuses) {
  for (const Role& role : kRoles) {
    // The role's own keys stand at the top level and the descriptor keys only one level down. The
    // descriptor member is not a named key, so its content is skipped and the required descriptor
    // keys count as missing.
    Answer nested;
    for (const KeyRule& rule : kDescriptorKeys) nested.add(rule.key, rule.valid);
    Answer answer;
    for (const KeyRule& rule : role.own) answer.add(rule.key, rule.valid);
    answer.add("descriptor", nested.body());
    EXPECT_FALSE(role.reads(answer.body())) << role.name;
  }
}

TEST(BootstrapAnswerBody, MustBeOneObjectWithOnlyBlanksAfterIt) {
  const std::string host = Answer::every(kHostKeys).body();
  const std::string join = Answer::every(kJoinKeys).body();
  // The % marks where the full answer goes. Space, tab, CR and LF may surround it, as JSON allows;
  // a form feed, a byte order mark, a second value, a trailing comma or an enclosing array makes
  // the body refuse.
  const std::pair<std::string_view, bool> frames[] = {
      {"%", true},   {" \t\r\n%\r\n\t ", true}, {"%\f", false}, {"%x", false}, {"%{}", false},
      {"%,", false}, {"\xEF\xBB\xBF%", false},  {"[%]", false},
  };
  for (const auto& [frame, reads] : frames) {
    std::string host_body(frame), join_body(frame);
    host_body.replace(host_body.find('%'), 1, host);
    join_body.replace(join_body.find('%'), 1, join);
    EXPECT_EQ(read_host_bootstrap(host_body).has_value(), reads) << frame;
    EXPECT_EQ(read_join_bootstrap(join_body).has_value(), reads) << frame;
  }
  for (std::string_view body : {"", "[]", R"("x")", "7", "true", "false", "null", "{"}) {
    EXPECT_FALSE(read_host_bootstrap(body)) << body;
    EXPECT_FALSE(read_join_bootstrap(body)) << body;
  }
  // Without its final brace the object is unfinished, which refuses the answer although its
  // members are all complete.
  EXPECT_FALSE(read_host_bootstrap(host.substr(0, host.size() - 1)));
}

// An integer key and the largest value of its width.
struct IntegerKey {
  // over is max plus 1. Both are text because they go into the body as raw JSON, and the 64-bit
  // over, 18446744073709551616, fits no 64-bit integer. max_value is the number that max must read
  // as.
  std::string_view key;
  std::string_view max;
  std::string_view over;
  std::uint64_t max_value;
};

// GoogleTest finds this overload through the argument's namespace when it prints the parameter,
// and would otherwise fall back to the object's bytes.
void PrintTo(const IntegerKey& k, std::ostream* os) {
  *os << k.key;
}

constexpr std::string_view kU16Max = "65535", kU16Over = "65536";
constexpr std::string_view kU32Max = "4294967295", kU32Over = "4294967296";
constexpr std::string_view kU64Max = "18446744073709551615", kU64Over = "18446744073709551616";

// Finds the field for a JSON key and widens it to 64 bits, so that one comparison serves all three
// widths. An unlisted key gives std::nullopt, which equals no number, so a key added to the suite
// but not here fails its test.
std::optional<std::uint64_t> integer_field(const HostBootstrap& h, std::string_view key) {
  const CoopSessionDescriptor& d = h.descriptor;
  if (key == "serverUdpPort") return h.server_udp_port;
  if (key == "maximumPeers") return h.maximum_peers;
  if (key == "partyRevision") return d.party_revision;
  if (key == "generation") return d.generation;
  if (key == "build") return d.build;
  if (key == "bridgeProtocol") return d.bridge_protocol;
  if (key == "virtualPort") return d.virtual_port;
  // Already optional in the record: the conversion widens a present value and keeps an empty one
  // empty.
  if (key == "maxPlayers") return d.max_players;
  return std::nullopt;
}

class BootstrapIntegerWidth : public ::testing::TestWithParam<IntegerKey> {};

TEST_P(BootstrapIntegerWidth, ReadsPlainIntegersWithinTheWidthOnly) {
  const IntegerKey& k = GetParam();
  // Zero reads for each key tested, since the reader checks width and not meaning. Refusing a zero
  // serverUdpPort or generation is left to check_bootstrap_bindings.
  const std::pair<std::string_view, std::uint64_t> good[] = {
      {"0", 0}, {"7", 7}, {k.max, k.max_value}};
  for (const auto& [raw, value] : good) {
    auto host = read_host_bootstrap(Answer::every(kHostKeys).set(k.key, raw).body());
    ASSERT_TRUE(host) << raw;
    EXPECT_EQ(integer_field(*host, k.key), value) << raw;
  }
  // Values such as 7.0 and 1e3 are whole numbers and still refused, as is -0: only plain digits
  // count. +1 and 07 are not JSON numbers at all. over guards against wrapping, by which 65536
  // would turn into 0 in 16 bits.
  const std::string_view bad[] = {k.over, "-1",  "-0",  "-0.0", "0.0", "7.0",
                                  "1e3",  "1E3", "1e0", "0.5",  "+1",  "07"};
  for (std::string_view raw : bad) {
    EXPECT_FALSE(read_host_bootstrap(Answer::every(kHostKeys).set(k.key, raw).body())) << raw;
  }
}

// The JSON keys double as test names, which works because they consist of letters; GoogleTest does
// not accept characters such as dots or spaces there.
INSTANTIATE_TEST_SUITE_P(Keys, BootstrapIntegerWidth,
                         ::testing::Values(IntegerKey{"serverUdpPort", kU16Max, kU16Over, 65535},
                                           IntegerKey{"bridgeProtocol", kU16Max, kU16Over, 65535},
                                           IntegerKey{"virtualPort", kU16Max, kU16Over, 65535},
                                           IntegerKey{"generation", kU32Max, kU32Over, 4294967295u},
                                           IntegerKey{"build", kU32Max, kU32Over, 4294967295u},
                                           IntegerKey{"maxPlayers", kU32Max, kU32Over, 4294967295u},
                                           IntegerKey{"partyRevision", kU64Max, kU64Over,
                                                      std::numeric_limits<std::uint64_t>::max()},
                                           IntegerKey{"maximumPeers", kU64Max, kU64Over,
                                                      std::numeric_limits<std::uint64_t>::max()}),
                         [](const auto& info) { return std::string(info.param.key); });

// Parses raw on its own, so the hashes are tested apart from the rest of an answer. A repeated
// member does not fail this parse: an object with extra twice still reads, so it is
// read_artifact_hashes that refuses a second gameExe.
std::optional<ArtifactHashes> artifacts_of(std::string_view raw) {
  auto document = core::parse_strict_json(raw, core::RepeatedMember::poisoned);
  if (!document) return std::nullopt;
  return read_artifact_hashes(document->value);
}

TEST(ArtifactHashesReader, ReadsTheObjectAndTheArrayOfSix) {
  EXPECT_EQ(artifacts_of(kArtifactsObject), expected_artifacts());
  // The six names come in reverse order with a repeated unknown member among them, so values must
  // be found by name and not by position.
  EXPECT_EQ(artifacts_of(R"({"admissionPublicKey":"h-key","extra":1,"extra":[null],)"
                         R"("transportRuntime":"h-runtime","transportModule":"h-module",)"
                         R"("winmmProxy":"h-proxy","internalServer":"h-server",)"
                         R"("gameExe":"h-game"})"),
            expected_artifacts());
  // In the array form position decides: gameExe, internalServer, winmmProxy, transportModule,
  // transportRuntime, admissionPublicKey.
  EXPECT_EQ(artifacts_of(R"(["h-game","h-server","h-proxy","h-module","h-runtime","h-key"])"),
            expected_artifacts());
  // The array form has to pass through a full answer too, not just through the separate hash
  // reader.
  const auto answer = read_join_bootstrap(
      Answer::every(kJoinKeys)
          .set("artifacts", R"(["h-game","h-server","h-proxy","h-module","h-runtime","h-key"])")
          .body());
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->descriptor.artifacts, expected_artifacts());
}

TEST(ArtifactHashesReader, RefusesEveryOtherShape) {
  // An array needs exactly six texts, so five or seven elements refuse, as does a null, a number
  // or an array in the last place. An object needs its six names in exact letter case, once each
  // and with text values.
  const std::string_view bad[] = {
      R"(["a","b","c","d","e"])",
      R"(["a","b","c","d","e","f","g"])",
      R"(["a","b","c","d","e",null])",
      R"(["a","b","c","d","e",6])",
      R"(["a","b","c","d","e",["f"]])",
      R"({"gameExe":"a","internalServer":"b","winmmProxy":"c","transportModule":"d",)"
      R"("transportRuntime":"e"})",
      R"({"gameExe":"a","internalServer":"b","winmmProxy":"c","transportModule":"d",)"
      R"("transportRuntime":"e","admissionPublicKey":null})",
      R"({"gameExe":"a","internalServer":"b","winmmProxy":"c","transportModule":"d",)"
      R"("transportRuntime":"e","admissionPublicKey":1})",
      R"({"gameExe":"a","internalServer":"b","winmmProxy":"c","transportModule":"d",)"
      R"("transportRuntime":"e","admissionPublicKey":"f","gameExe":"a"})",
      R"({"GameExe":"a","internalServer":"b","winmmProxy":"c","transportModule":"d",)"
      R"("transportRuntime":"e","admissionPublicKey":"f"})",
      R"("a")",
      "null",
      "6",
  };
  for (std::string_view raw : bad) {
    EXPECT_FALSE(artifacts_of(raw)) << raw;
    // Bad hashes refuse the whole host answer rather than leaving the field empty.
    EXPECT_FALSE(read_host_bootstrap(Answer::every(kHostKeys).set("artifacts", raw).body())) << raw;
  }
}

// A change to the required host answer: a raw value, or none to drop the key.
using Change = std::pair<std::string_view, std::optional<std::string_view>>;

// name becomes the last part of the test's name. changes are applied in order to the required host
// answer, so an empty list tests that answer as it stands.
struct BindingsCase {
  std::string_view name;
  std::vector<Change> changes;
  std::optional<BootstrapBindings> bindings;  // none: refused
};

void PrintTo(const BindingsCase& c, std::ostream* os) {
  *os << c.name;
}

class HostBootstrapBindings : public ::testing::TestWithParam<BindingsCase> {};

TEST_P(HostBootstrapBindings, FollowTheSessionKind) {
  // Built from the required keys because the full answer pairs REALM_HUB with hostLocalClient
  // false, which the binding check refuses.
  Answer answer = Answer::required(kHostKeys);
  for (const auto& [key, raw] : GetParam().changes) {
    if (raw) {
      answer.set(key, *raw);
    } else {
      answer.drop(key);
    }
  }
  const auto host = read_host_bootstrap(answer.body());
  // The body must read even where the case expects a refusal, so that the refusal comes from the
  // binding check and not from the reader.
  ASSERT_TRUE(host) << answer.body();
  const auto bindings = check_bootstrap_bindings(*host);
  if (GetParam().bindings) {
    ASSERT_TRUE(bindings) << bindings.error();
    EXPECT_EQ(*bindings, *GetParam().bindings);
  } else {
    ASSERT_FALSE(bindings);
    // One text serves all these refusals, so it does not tell which rule failed; the case name
    // does.
    EXPECT_EQ(bindings.error(), "The host bootstrap bindings are invalid.");
  }
}

// For a hunt the player limit stays empty whatever maxPlayers says, and training_map is false, so
// only the peer limit and host_plays vary.
BootstrapBindings hunt(std::uint32_t peers, bool host_plays) {
  return {.role = SessionRole::hunt,
          .peer_limit = peers,
          .player_limit = std::nullopt,
          .host_plays = host_plays,
          .training_map = false};
}

// host_plays is fixed at true: a hub ignores hostParticipates and refuses when hostLocalClient is
// false. training is true for hubKind TRAINING and false for CINDERMOOR.
BootstrapBindings hub(std::uint32_t peers, std::uint32_t players, bool training) {
  return {.role = SessionRole::hub,
          .peer_limit = peers,
          .player_limit = players,
          .host_plays = true,
          .training_map = training};
}

// Leads each hub case, because the required answer has no sessionKind and would read as HUNT.
const Change kHub{"sessionKind", R"("REALM_HUB")"};
const Change kCindermoor{"hubKind", R"("CINDERMOOR")"};

// A hunt takes 1 to 4 peers, so 4 passes and 5 refuses. host_plays is true only if
// hostParticipates and hostLocalClient both are. hubKind and maxPlayers have no say, hence OTHER
// and 0 pass. sessionKind must match exactly: a missing key means HUNT, but empty text refuses. An
// empty sessionId, a generation of 0 or a serverUdpPort of 0 refuses for hunts and hubs alike.
INSTANTIATE_TEST_SUITE_P(
    Hunt, HostBootstrapBindings,
    ::testing::Values(
        BindingsCase{"default", {}, hunt(4, true)},
        BindingsCase{"named", {{"sessionKind", R"("HUNT")"}, {"maximumPeers", "1"}}, hunt(1, true)},
        BindingsCase{"host_sits_out", {{"hostParticipates", "false"}}, hunt(4, false)},
        BindingsCase{"no_local_client", {{"hostLocalClient", "false"}}, hunt(4, false)},
        BindingsCase{"hub_fields_ignored",
                     {{"maxPlayers", "0"}, {"hubKind", R"("OTHER")"}, {"hostLocalClient", "true"}},
                     hunt(4, true)},
        BindingsCase{"empty_session_id", {{"sessionId", R"("")"}}, std::nullopt},
        BindingsCase{"generation_0", {{"generation", "0"}}, std::nullopt},
        BindingsCase{"udp_port_0", {{"serverUdpPort", "0"}}, std::nullopt},
        BindingsCase{"peers_0", {{"maximumPeers", "0"}}, std::nullopt},
        BindingsCase{"peers_5", {{"maximumPeers", "5"}}, std::nullopt},
        BindingsCase{"peers_u64_max", {{"maximumPeers", kU64Max}}, std::nullopt},
        BindingsCase{"lower_case_kind", {{"sessionKind", R"("hunt")"}}, std::nullopt},
        BindingsCase{"empty_kind", {{"sessionKind", R"("")"}}, std::nullopt},
        BindingsCase{"other_kind", {{"sessionKind", R"("TRAINING_HUB")"}}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A hub takes 1 to 64 peers and, independently, 1 to 64 players: 64 with 1 and 1 with 64 both
// pass. hubKind must be present here, although the reader lets it be absent. With maximumPeers at
// 4, a missing or null maxPlayers gives a player limit of 4, while an explicit 0 refuses. Case
// names such as peers_0 may repeat those of the Hunt list because the RealmHub prefix keeps the
// tests apart.
INSTANTIATE_TEST_SUITE_P(
    RealmHub, HostBootstrapBindings,
    ::testing::Values(
        BindingsCase{"cindermoor", {kHub, kCindermoor}, hub(4, 4, false)},
        BindingsCase{
            "training_with_limit",
            {kHub, {"hubKind", R"("TRAINING")"}, {"maximumPeers", "8"}, {"maxPlayers", "16"}},
            hub(8, 16, true)},
        BindingsCase{"limits_at_bounds",
                     {kHub, kCindermoor, {"maximumPeers", "64"}, {"maxPlayers", "1"}},
                     hub(64, 1, false)},
        BindingsCase{"peers_1_players_64",
                     {kHub, kCindermoor, {"maximumPeers", "1"}, {"maxPlayers", "64"}},
                     hub(1, 64, false)},
        BindingsCase{"null_limit", {kHub, kCindermoor, {"maxPlayers", "null"}}, hub(4, 4, false)},
        BindingsCase{"host_plays_anyway",
                     {kHub, kCindermoor, {"hostParticipates", "false"}},
                     hub(4, 4, false)},
        BindingsCase{"no_hub_kind", {kHub}, std::nullopt},
        BindingsCase{"null_hub_kind", {kHub, {"hubKind", "null"}}, std::nullopt},
        BindingsCase{"lower_case_hub_kind", {kHub, {"hubKind", R"("training")"}}, std::nullopt},
        BindingsCase{"other_hub_kind", {kHub, {"hubKind", R"("EMBERFALL")"}}, std::nullopt},
        BindingsCase{"peers_0", {kHub, kCindermoor, {"maximumPeers", "0"}}, std::nullopt},
        BindingsCase{"peers_65", {kHub, kCindermoor, {"maximumPeers", "65"}}, std::nullopt},
        BindingsCase{
            "no_local_client", {kHub, kCindermoor, {"hostLocalClient", "false"}}, std::nullopt},
        BindingsCase{"players_0", {kHub, kCindermoor, {"maxPlayers", "0"}}, std::nullopt},
        BindingsCase{"players_65", {kHub, kCindermoor, {"maxPlayers", "65"}}, std::nullopt},
        BindingsCase{"generation_0", {kHub, kCindermoor, {"generation", "0"}}, std::nullopt},
        BindingsCase{"udp_port_0", {kHub, kCindermoor, {"serverUdpPort", "0"}}, std::nullopt},
        BindingsCase{
            "empty_session_id", {kHub, kCindermoor, {"sessionId", R"("")"}}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ql::coop
