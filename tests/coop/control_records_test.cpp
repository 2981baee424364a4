/*
 * Runs tables of texts through the readers of co-op control records and checks the helpers that
 * write settings, pick urgent kinds and compare file lists. A reader gives back either a complete
 * record or nothing, so one comparison of optionals covers both a good result and a refusal.
 * Single messages pass through the strict parse and then the message reader, while the poll
 * answer, presence and settings readers take the raw text themselves. Records may come as an
 * object or as an array with the values in field order, and the tables cover both forms. Case
 * names reach the test runner through `kByName`.
 */
#include "coop/control_records.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ql::coop {
namespace {

using core::Json;

// 18446744073709551615, the largest sequence or cursor that reads. The refusal cases use the next
// number, which ends in 616.
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

// Builds the expected side of a comparison. The payload is given as JSON text, so a string payload
// needs its own quotes inside the literal, as in the `"p"` case. The expiry is fixed here, so a
// text that is expected to read has to carry exactly this timestamp.
ControlMessage message(std::string id, std::uint64_t sequence, std::string type,
                       std::string_view payload, std::optional<std::string> session = std::nullopt,
                       std::optional<std::uint32_t> generation = std::nullopt) {
  // The values are positional: id, sequence, type, payload, expiry, session, generation. The array
  // form of a message uses the same order.
  return ControlMessage{
      std::move(id),          sequence,           std::move(type), Json::parse(payload),
      "2030-01-02T03:04:05Z", std::move(session), generation};
}

// Reads one message the way the poll answer does: strict parse, then the message reader.
std::optional<ControlMessage> read_message_text(std::string_view text) {
  // With `poisoned`, a repeated key does not fail the parse by itself; whether it matters is
  // settled when the record is read. That is why `{"b":1,"b":2}` inside an unknown key passes,
  // while a second `messageType` makes the message unreadable. A failed parse and a refused record
  // both come back as none, so the cases below do not tell them apart.
  auto document = core::parse_strict_json(text, core::RepeatedMember::poisoned);
  if (!document) return std::nullopt;
  return read_control_message(document->value);
}

// A text and what a reader makes of it.
template <class Record>
struct ReadCase {
  // Becomes the test's name, so it has to be unique within its suite and may hold only letters,
  // digits and underscores.
  std::string_view name;
  std::string_view text;
  // None is not the same as a record with nothing set: the settings cases expect an empty
  // `P2PHostSettings{}` for `{}` but none for an empty file.
  std::optional<Record> expected;  // none: unreadable
};

// Names every parameterised case after its `name`.
constexpr auto kByName = [](const auto& info) { return std::string(info.param.name); };

using MessageCase = ReadCase<ControlMessage>;

class ControlMessageReading : public ::testing::TestWithParam<MessageCase> {};

TEST_P(ControlMessageReading, ReadsTheFields) {
  // Two optionals are equal when both are empty or when both hold equal records, so this line
  // checks refusals and field values alike.
  auto got = read_message_text(GetParam().text);
  EXPECT_EQ(got, GetParam().expected) << GetParam().text;
}

// Holds all seven fields. The spoil cases below find their pieces in this text by exact match, so
// a change of spacing, order or value here has to be carried over to their `from` strings.
constexpr std::string_view kFullMessage =
    R"({"messageId":"m1","sequence":7,"messageType":"FENCE_NOW","payload":{"reason":"x"},)"
    R"("expiresAt":"2030-01-02T03:04:05Z","sessionId":"s-1","generation":3})";

// Session and generation may be missing or null, with the same result. A null payload is a value
// and is kept, whereas a missing payload is refused further below. In the array form only the tail
// can be left out: five values are the least and seven the most, so the rows with four and eight
// values are refused. Numbers are tried at their limits, 4294967295 for the generation and the
// 64-bit maximum for the sequence, and `-0` counts as 0.
const std::vector<MessageCase> kMessageCases = {
    // Object form.
    {"full", kFullMessage, message("m1", 7, "FENCE_NOW", R"({"reason":"x"})", "s-1", 3)},
    {"keys_in_any_order_unknown_skipped",
     R"({"generation":4294967295,"extra":{"a":[1,{"b":1,"b":2}]},"sessionId":"s",)"
     R"("expiresAt":"2030-01-02T03:04:05Z","payload":[1,"two",null],"messageType":"K",)"
     R"("sequence":18446744073709551615,"messageId":""})",
     message("", kMaxU64, "K", R"([1,"two",null])", "s", 4294967295u)},
    {"no_session_no_generation",
     R"({"messageId":"m","sequence":0,"messageType":"K","payload":1,)"
     R"("expiresAt":"2030-01-02T03:04:05Z"})",
     message("m", 0, "K", "1")},
    {"generation_and_session_null",
     R"({"messageId":"m","sequence":1,"messageType":"K","payload":"p",)"
     R"("expiresAt":"2030-01-02T03:04:05Z","sessionId":null,"generation":null})",
     message("m", 1, "K", R"("p")")},
    {"payload_null_is_kept",
     R"({"messageId":"m","sequence":1,"messageType":"K","payload":null,)"
     R"("expiresAt":"2030-01-02T03:04:05Z","sessionId":"s"})",
     message("m", 1, "K", "null", "s")},
    {"sequence_minus_zero",
     R"({"messageId":"m","sequence":-0,"messageType":"K","payload":{},)"
     R"("expiresAt":"2030-01-02T03:04:05Z"})",
     message("m", 0, "K", "{}")},
    // Array form: the values in field order.
    {"array_full", R"(["m1",7,"FENCE_NOW",{"reason":"x"},"2030-01-02T03:04:05Z","s-1",3])",
     message("m1", 7, "FENCE_NOW", R"({"reason":"x"})", "s-1", 3)},
    {"array_nulls", R"(["m",1,"K",null,"2030-01-02T03:04:05Z",null,null])",
     message("m", 1, "K", "null")},
    {"array_without_optional_tail", R"(["m",1,"K",[],"2030-01-02T03:04:05Z"])",
     message("m", 1, "K", "[]")},
    {"array_without_generation", R"(["m",1,"K",{},"2030-01-02T03:04:05Z","s"])",
     message("m", 1, "K", "{}", "s")},
    {"array_without_expires_at", R"(["m",1,"K",{}])", std::nullopt},
    {"array_one_value_too_many", R"(["m",1,"K",{},"2030-01-02T03:04:05Z","s",3,0])", std::nullopt},
    {"array_values_out_of_order", R"([1,"m","K",{},"2030-01-02T03:04:05Z"])", std::nullopt},
    {"array_empty", "[]", std::nullopt},
    {"not_a_record", R"("m")", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Cases, ControlMessageReading, ::testing::ValuesIn(kMessageCases), kByName);

// Each case replaces one piece of the full message; every one makes it unreadable.
struct Spoil {
  std::string_view name;
  // Has to occur in the full message; the first match is the one replaced.
  std::string_view from;
  // Empty when the piece is to be removed. The matching `from` then includes the trailing comma,
  // so the remaining text is still valid JSON and the refusal is due to the missing field, not to
  // broken syntax.
  std::string_view to;
};

class UnreadableControlMessage : public ::testing::TestWithParam<Spoil> {};

// Cuts one piece out of a copy of the full message and puts another in its place. For
// `sequence_negative`, `"sequence":7` becomes `"sequence":-1` and the other six fields stay good,
// so the refusal can only come from that change.
TEST_P(UnreadableControlMessage, IsRefused) {
  std::string text(kFullMessage);
  auto at = text.find(GetParam().from);
  // Stops the test when the piece is no longer in the full message. Without this, `replace` would
  // be called with `npos` and throw `std::out_of_range` instead of naming the stale case.
  ASSERT_NE(at, std::string::npos) << GetParam().name;
  text.replace(at, GetParam().from.size(), GetParam().to);
  EXPECT_FALSE(read_message_text(text).has_value()) << text;
}

// The five required fields are each removed once; session and generation are not, since a message
// reads without them. Numbers are judged by how they are written: 7.0 and 7e0 equal 7 but are
// refused, as is the quoted "7". Just past the limits, 18446744073709551616 and 4294967296 are
// refused rather than wrapped or clamped. A repeated key is refused even when both values agree or
// one of them is null.
INSTANTIATE_TEST_SUITE_P(
    Spoils, UnreadableControlMessage,
    ::testing::Values(
        Spoil{"no_payload", R"("payload":{"reason":"x"},)", ""},
        Spoil{"no_expires_at", R"("expiresAt":"2030-01-02T03:04:05Z",)", ""},
        Spoil{"no_message_id", R"("messageId":"m1",)", ""},
        Spoil{"no_sequence", R"("sequence":7,)", ""},
        Spoil{"no_message_type", R"("messageType":"FENCE_NOW",)", ""},
        Spoil{"message_id_number", R"("m1")", "5"},
        Spoil{"message_type_null", R"("FENCE_NOW")", "null"},
        Spoil{"expires_at_number", R"("2030-01-02T03:04:05Z")", "0"},
        Spoil{"expires_at_null", R"("2030-01-02T03:04:05Z")", "null"},
        Spoil{"session_id_number", R"("s-1")", "7"},
        Spoil{"sequence_text", R"("sequence":7)", R"("sequence":"7")"},
        Spoil{"sequence_negative", R"("sequence":7)", R"("sequence":-1)"},
        Spoil{"sequence_fraction", R"("sequence":7)", R"("sequence":7.0)"},
        Spoil{"sequence_exponent", R"("sequence":7)", R"("sequence":7e0)"},
        Spoil{"sequence_past_64_bits", R"("sequence":7)", R"("sequence":18446744073709551616)"},
        Spoil{"sequence_null", R"("sequence":7)", R"("sequence":null)"},
        Spoil{"generation_past_32_bits", R"("generation":3)", R"("generation":4294967296)"},
        Spoil{"generation_negative", R"("generation":3)", R"("generation":-3)"},
        Spoil{"generation_text", R"("generation":3)", R"("generation":"3")"},
        Spoil{"message_type_twice", R"("messageType":"FENCE_NOW")",
              R"("messageType":"FENCE_NOW","messageType":"FENCE_NOW")"},
        Spoil{"generation_twice", R"("generation":3)", R"("generation":3,"generation":3)"},
        Spoil{"session_id_twice_once_null", R"("sessionId":"s-1")",
              R"("sessionId":"s-1","sessionId":null)"}),
    kByName);

// The nested `messageId` is a number, which would make the message unreadable if it stood at the
// top level. Inside the payload it has to come through untouched, because the record reader puts
// no rules on what the payload holds.
TEST(ControlMessage, PayloadIsKeptAsAValueNotReadByTheRecord) {
  auto got = read_message_text(
      R"({"messageId":"m","sequence":2,"messageType":"ICE_SIGNAL",)"
      R"("payload":{"fromAccountId":"a-1","kind":"offer","data":"v=0","n":18446744073709551615,)"
      R"("nested":{"messageId":5}},"expiresAt":"2030-01-02T03:04:05Z"})");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->payload["fromAccountId"], "a-1");
  // Checks that the number stayed a 64-bit integer. Passing through a double would round it up to
  // 2 to the power of 64, which no longer fits.
  EXPECT_EQ(got->payload["n"].get<std::uint64_t>(), kMaxU64);
  EXPECT_EQ(got->payload["nested"], Json::parse(R"({"messageId":5})"));
}

// Repeated keys are treated differently by place. In the payload the last value wins at any depth
// tried here: `kind` becomes "answer" and the `b` inside the array becomes 2. Among the message's
// own keys a repeat is an error, although both `messageId` values are the same.
TEST(ControlEnvelope, APayloadKeyGivenTwiceKeepsItsLastValueWhileAMessageKeyTwiceIsRefused) {
  auto got = read_control_envelope(
      R"({"messages":[{"messageId":"m","sequence":2,"messageType":"ICE_SIGNAL",)"
      R"("payload":{"kind":"offer","kind":"answer","deep":[{"b":1,"b":2}]},)"
      R"("expiresAt":"2030-01-02T03:04:05Z"}]})");
  ASSERT_TRUE(got);
  ASSERT_EQ(got->messages.size(), 1u);
  EXPECT_EQ(got->messages[0].payload, Json::parse(R"({"kind":"answer","deep":[{"b":2}]})"));
  EXPECT_FALSE(read_control_envelope(
      R"({"messages":[{"messageId":"m","messageId":"m","sequence":2,"messageType":"X",)"
      R"("payload":null,"expiresAt":"2030-01-02T03:04:05Z"}]})"));
}

// Poll answers: how many messages they read as, or unreadable.
struct EnvelopeCase {
  std::string_view name;
  std::string_view text;
  // Zero is a good answer with no messages, which a caller has to be able to tell from an
  // unreadable one.
  std::optional<std::size_t> messages;  // none: unreadable
};

class ControlEnvelopeReading : public ::testing::TestWithParam<EnvelopeCase> {};

// Stands for a good message in the texts of the cases below.
constexpr std::string_view kGoodMessage =
    R"({"messageId":"m","sequence":1,"messageType":"K","payload":{},)"
    R"("expiresAt":"2030-01-02T03:04:05Z"})";

// Fills in the placeholders, reads the text and compares only the number of messages; their
// contents are checked in other tests.
TEST_P(ControlEnvelopeReading, ReadsTheMessagesOrRefuses) {
  std::string text(GetParam().text);
  // Each search resumes at the spot just replaced. In `{"messages":[%,%]}` the first placeholder
  // is at index 13; the next search starts there again, runs over the inserted message and finds
  // the second one. The loop ends because the good message holds no percent sign itself.
  for (auto at = text.find('%'); at != std::string::npos; at = text.find('%', at)) {
    text.replace(at, 1, kGoodMessage);
  }
  auto got = read_control_envelope(text);
  std::optional<std::size_t> count;
  // Set only after a successful read, so a refusal leaves the count empty instead of 0.
  if (got) count = got->messages.size();
  EXPECT_EQ(count, GetParam().messages) << text;
}

// An answer is taken whole or not at all: one bad message refuses it, whether it stands before or
// after a good one. In the array form the outer array is the record and its single value is the
// list, so `[[]]` is an answer without messages while `[]` lacks the list and is refused. Blanks
// around the text are allowed, other trailing text is not.
INSTANTIATE_TEST_SUITE_P(
    Cases, ControlEnvelopeReading,
    ::testing::Values(
        EnvelopeCase{"empty", R"({"messages":[]})", 0},
        EnvelopeCase{"two", R"({"messages":[%,%]})", 2},
        EnvelopeCase{"unknown_keys_skipped", R"({"cursor":9,"messages":[%],"more":{"x":1,"x":2}})",
                     1},
        EnvelopeCase{"blanks_around", " \n{\"messages\":[]}\r\n\t", 0},
        EnvelopeCase{"array_form", "[[%]]", 1}, EnvelopeCase{"array_form_empty", "[[]]", 0},
        EnvelopeCase{"messages_object", R"({"messages":{"0":%}})", std::nullopt},
        EnvelopeCase{"messages_null", R"({"messages":null})", std::nullopt},
        EnvelopeCase{"messages_missing", R"({})", std::nullopt},
        EnvelopeCase{"messages_twice", R"({"messages":[],"messages":[]})", std::nullopt},
        EnvelopeCase{"one_message_without_payload",
                     R"({"messages":[%,{"messageId")"
                     R"(:"m","sequence":2,"messageType":"K",)"
                     R"("expiresAt":"2030-01-02T03:04:05Z"}]})",
                     std::nullopt},
        EnvelopeCase{"one_message_without_expires_at",
                     R"({"messages":[{"messageId":"m","sequence":2,"messageType":"K",)"
                     R"("payload":{}},%]})",
                     std::nullopt},
        EnvelopeCase{"message_not_a_record", R"({"messages":[%,7]})", std::nullopt},
        EnvelopeCase{"array_form_empty_outer", "[]", std::nullopt},
        EnvelopeCase{"array_form_extra_value", "[[],0]", std::nullopt},
        EnvelopeCase{"trailing_text", R"({"messages":[]} x)", std::nullopt},
        EnvelopeCase{"not_json", "<html>Bad gateway</html>", std::nullopt},
        EnvelopeCase{"empty_text", "", std::nullopt}),
    kByName);

TEST(ControlEnvelope, KeepsTheMessagesInTheirOrderWhateverTheirForm) {
  auto got = read_control_envelope(
      R"({"messages":[["a",5,"FENCE_NOW",{"why":"x"},"2030-01-02T03:04:05Z","s",2],)"
      R"({"messageId":"b","sequence":6,"messageType":"HOST_OFFERED","payload":{"offerId":"o"},)"
      R"("expiresAt":"2030-01-02T03:04:05Z"}]})");
  ASSERT_TRUE(got);
  // Comparing whole vectors checks length, order and all fields together, so a reader that sorted
  // the messages or grouped them by form would fail here.
  EXPECT_EQ(got->messages,
            (std::vector<ControlMessage>{message("a", 5, "FENCE_NOW", R"({"why":"x"})", "s", 2),
                                         message("b", 6, "HOST_OFFERED", R"({"offerId":"o"})")}));
}

using PresenceCase = ReadCase<HostPresenceResponse>;

class HostPresenceReading : public ::testing::TestWithParam<PresenceCase> {};

TEST_P(HostPresenceReading, ReadsTheFlagsOrRefuses) {
  EXPECT_EQ(read_host_presence_response(GetParam().text), GetParam().expected) << GetParam().text;
}

// The two flags follow different rules. `artifactsVerified` has to be present, while a missing
// `zodudVerified` reads as false. Null is refused for both, unlike a message's session, where null
// means absent. Only real booleans count, so neither 1 nor "true" is taken. The array form gives
// the artifacts flag first: `[false,true]` means artifacts false, zodud true.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostPresenceReading,
    ::testing::Values(
        PresenceCase{"both", R"({"artifactsVerified":true,"zodudVerified":true})",
                     HostPresenceResponse{true, true}},
        PresenceCase{"zodud_absent_reads_false", R"({"artifactsVerified":true})",
                     HostPresenceResponse{true, false}},
        PresenceCase{"unknown_keys_skipped",
                     R"({"ready":1,"zodudVerified":true,"artifactsVerified":false})",
                     HostPresenceResponse{false, true}},
        PresenceCase{"artifacts_absent", R"({"zodudVerified":true})", std::nullopt},
        PresenceCase{"artifacts_null", R"({"artifactsVerified":null})", std::nullopt},
        PresenceCase{"artifacts_text", R"({"artifactsVerified":"true"})", std::nullopt},
        PresenceCase{"artifacts_number", R"({"artifactsVerified":1})", std::nullopt},
        PresenceCase{"zodud_null", R"({"artifactsVerified":true,"zodudVerified":null})",
                     std::nullopt},
        PresenceCase{"zodud_twice",
                     R"({"artifactsVerified":true,"zodudVerified":true,"zodudVerified":true})",
                     std::nullopt},
        PresenceCase{"array_both", "[false,true]", HostPresenceResponse{false, true}},
        PresenceCase{"array_without_zodud", "[true]", HostPresenceResponse{true, false}},
        PresenceCase{"array_empty", "[]", std::nullopt},
        PresenceCase{"array_too_long", "[true,true,true]", std::nullopt},
        PresenceCase{"array_zodud_null", "[true,null]", std::nullopt},
        PresenceCase{"not_a_record", "true", std::nullopt}),
    kByName);

using SettingsCase = ReadCase<P2PHostSettings>;

class HostSettingsReading : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(HostSettingsReading, ReadsTheCursorOrRefuses) {
  EXPECT_EQ(read_p2p_host_settings(GetParam().text), GetParam().expected) << GetParam().text;
}

// The cursor is optional, so `{}`, `[]` and null all read as settings without one, which is not
// the same as a cursor of 0. A cursor that is present but malformed refuses the settings instead
// of being dropped. In `cut_short` the text breaks off after a 4, as a half-written 42 would; it
// must not read as cursor 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostSettingsReading,
    ::testing::Values(
        SettingsCase{"pretty", "{\n  \"controlCursor\": 42\n}", P2PHostSettings{42}},
        SettingsCase{"largest", R"({"controlCursor":18446744073709551615})",
                     P2PHostSettings{kMaxU64}},
        SettingsCase{"absent", "{}", P2PHostSettings{}},
        SettingsCase{"null", R"({"controlCursor":null})", P2PHostSettings{}},
        SettingsCase{"unknown_keys_skipped", R"({"other":[1],"controlCursor":3})",
                     P2PHostSettings{3}},
        SettingsCase{"array", "[9]", P2PHostSettings{9}},
        SettingsCase{"array_null", "[null]", P2PHostSettings{}},
        SettingsCase{"array_empty", "[]", P2PHostSettings{}},
        SettingsCase{"array_too_long", "[1,2]", std::nullopt},
        SettingsCase{"past_64_bits", R"({"controlCursor":18446744073709551616})", std::nullopt},
        SettingsCase{"negative", R"({"controlCursor":-1})", std::nullopt},
        SettingsCase{"exponent", R"({"controlCursor":1e3})", std::nullopt},
        SettingsCase{"text", R"({"controlCursor":"5"})", std::nullopt},
        SettingsCase{"twice", R"({"controlCursor":1,"controlCursor":1})", std::nullopt},
        SettingsCase{"cut_short", "{\n  \"controlCursor\": 4", std::nullopt},
        SettingsCase{"empty_file", "", std::nullopt},
        SettingsCase{"not_a_record", "5", std::nullopt}),
    kByName);

// Fixes the exact bytes: an indent of two spaces, no newline at the end, and `{}` on one line when
// there is no cursor. The rows for 0 and for no cursor show that the writer keeps the two apart.
TEST(HostSettingsWriting, WritesTheStoredLayoutAndReadsBack) {
  struct Row {
    P2PHostSettings settings;
    std::string_view text;
  };
  for (const Row& row :
       {Row{P2PHostSettings{0}, "{\n  \"controlCursor\": 0\n}"},
        Row{P2PHostSettings{1234}, "{\n  \"controlCursor\": 1234\n}"},
        Row{P2PHostSettings{kMaxU64}, "{\n  \"controlCursor\": 18446744073709551615\n}"},
        Row{P2PHostSettings{}, "{}"}}) {
    const std::string written = write_p2p_host_settings(row.settings);
    // Needed beside the read-back below, which would accept any layout the reader understands.
    EXPECT_EQ(written, row.text);
    EXPECT_EQ(read_p2p_host_settings(written), row.settings) << written;
  }
}

struct KindCase {
  std::string_view name;
  std::string_view kind;
  bool urgent;
};

class UrgentKind : public ::testing::TestWithParam<KindCase> {};

TEST_P(UrgentKind, MatchesExactly) {
  EXPECT_EQ(is_urgent_control_kind(GetParam().kind), GetParam().urgent) << GetParam().kind;
}

// A kind matches only as a whole and in upper case, with no trimming and no prefix match.
// `trailing_nul` gives its length of 10 explicitly, nine letters and the NUL; without it the view
// would end at the NUL, equal FENCE_NOW and be urgent. HOST_OFFERED is not urgent although
// HOST_OFFER_CANCELLED is.
INSTANTIATE_TEST_SUITE_P(
    Kinds, UrgentKind,
    ::testing::Values(KindCase{"fence_now", "FENCE_NOW", true},
                      KindCase{"return_to_cindermoor", "RETURN_TO_CINDERMOOR", true},
                      KindCase{"realm_session_leave", "REALM_SESSION_LEAVE", true},
                      KindCase{"host_offer_cancelled", "HOST_OFFER_CANCELLED", true},
                      KindCase{"dedicated_fallback_ready", "DEDICATED_FALLBACK_READY", true},
                      KindCase{"lower_case", "fence_now", false},
                      KindCase{"mixed_case", "Fence_Now", false},
                      KindCase{"trailing_blank", "FENCE_NOW ", false},
                      KindCase{"leading_blank", " FENCE_NOW", false},
                      KindCase{"prefix", "FENCE", false},
                      KindCase{"trailing_nul", std::string_view("FENCE_NOW\0", 10), false},
                      KindCase{"other_kind", "JOIN_RENDEZVOUS", false},
                      KindCase{"offer", "HOST_OFFERED", false}, KindCase{"empty", "", false}),
    kByName);

// Each case changes one field of one entry of a copy of the base list.
struct EntriesCase {
  std::string_view name;
  // A plain function pointer, so the lambdas in the table must not capture anything.
  void (*change)(std::vector<CoopFileEntry>&);
  bool equal;
};

class CoopEntries : public ::testing::TestWithParam<EntriesCase> {};

// Compares in both directions because the lists can differ in length. With `one_more`, a
// comparison that walked only the three base entries would find no difference one way round.
TEST_P(CoopEntries, CompareEveryFieldAtEveryPosition) {
  const std::vector<CoopFileEntry> base{{"VelmoraTransport.dll", "aa11", 4096},
                                        {"InternalServer.exe", "bb22", 1u << 20},
                                        {"admission.pub", "cc33", kMaxU64}};
  std::vector<CoopFileEntry> other = base;
  GetParam().change(other);
  EXPECT_EQ(coop_entries_equal(base, other), GetParam().equal);
  EXPECT_EQ(coop_entries_equal(other, base), GetParam().equal);
}

// The changes are spread over the first, middle and last entry, so a comparison that stops early
// or skips an entry is caught. Paths differ by case alone in `middle_path`, and the swap of path
// and digest shows that each field is compared with its own counterpart. The same entries in
// another order are not equal.
INSTANTIATE_TEST_SUITE_P(
    Changes, CoopEntries,
    ::testing::Values(EntriesCase{"unchanged", [](auto&) {}, true},
                      EntriesCase{"first_size", [](auto& v) { v[0].size += 1; }, false},
                      EntriesCase{"last_size", [](auto& v) { v[2].size = 0; }, false},
                      EntriesCase{"middle_path",
                                  [](auto& v) { v[1].relative_path = "internalserver.exe"; },
                                  false},
                      EntriesCase{"last_digest", [](auto& v) { v[2].digest = "cc34"; }, false},
                      EntriesCase{"digest_and_path_swapped",
                                  [](auto& v) { std::swap(v[0].relative_path, v[0].digest); },
                                  false},
                      EntriesCase{"order", [](auto& v) { std::swap(v[0], v[1]); }, false},
                      EntriesCase{"one_fewer", [](auto& v) { v.pop_back(); }, false},
                      EntriesCase{"one_more", [](auto& v) { v.push_back(v.front()); }, false}),
    kByName);

TEST(CoopEntries, EmptyListsAreEqual) {
  EXPECT_TRUE(coop_entries_equal({}, {}));
}

}  // namespace
}  // namespace ql::coop
