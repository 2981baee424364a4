// The rules every record follows, whatever its form: integers, repeated members, the array form,
// null in optional members, and how a failure is told.
#include "core/record_reader.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ql::core {
namespace {

// Parses with repeated members kept as poisoned, so that a text such as {"m":1,"m":2} still gives
// a document and the refusal is left to the reader that asks for `m`. A text that doesn't parse
// fails the test and goes on as a null value.
Json parse_record_text(std::string_view text) {
  auto document = parse_strict_json(text, RepeatedMember::poisoned);
  EXPECT_TRUE(document) << text;
  return document ? document->value : Json();
}

// Asks for error texts and supplies the name they use for the record as a whole. Other settings
// keep their defaults, and tests that need different ones change a copy.
constexpr RecordForm kDescribedRecord{.describe = true, .type_name = "struct Sample"};

// One integer member `n` read at each width, under both rules for "-0".
struct RecordIntegerCase {
  // Becomes part of the test's name, so it holds only letters, digits and underscores.
  const char* name;
  std::string_view n;
  // The value each width reads, or the description of its refusal.
  std::string u16;
  std::string u32;
  std::string u64;
  // Only where "-0" refused differs from "-0" read as 0.
  std::optional<std::string> minus_zero_refused = std::nullopt;
};

class RecordIntegers : public ::testing::TestWithParam<RecordIntegerCase> {};

// Reads `n` with the accessor of the given width and returns either the number as text or the
// error, so one string comparison covers both outcomes. Each call makes a new reader because a
// failed one stays failed. A width other than 16, 32 or 64 would read nothing and return "0".
std::string read_record_width(const Json& record, RecordForm form, int width) {
  RecordReader r(record, form);
  std::uint64_t value = 0;
  if (width == 16) value = r.u16("n");
  if (width == 32) value = r.u32("n");
  if (width == 64) value = r.u64("n");
  return r.ok() ? std::to_string(value) : r.error();
}

TEST_P(RecordIntegers, AreWholeNumbersWithinTheWidth) {
  const RecordIntegerCase& c = GetParam();
  // The number is pasted in as written, so "-0", "1.0" and "1e2" reach the parser in that
  // spelling; building the value from a C++ number would lose the difference.
  const Json record = parse_record_text(std::string(R"({"n":)") + std::string(c.n) + "}");
  RecordForm form = kDescribedRecord;
  EXPECT_EQ(read_record_width(record, form, 16), c.u16);
  EXPECT_EQ(read_record_width(record, form, 32), c.u32);
  EXPECT_EQ(read_record_width(record, form, 64), c.u64);

  // From here the same record is read again with only the "-0" rule changed, which shows that the
  // rule touches no other number.
  form.minus_zero = MinusZero::refused;
  const std::array<std::string, 3> refused_widths{"u16", "u32", "u64"};
  const std::array<const std::string*, 3> zero_rule{&c.u16, &c.u32, &c.u64};
  for (int i = 0; i < 3; ++i) {
    // The refusal text in the table stops before the width. For "-0" at i = 1 the pieces give
    // "invalid type: floating point `-0.0`, expected u32"; rows without such a text must read as
    // they did before.
    const std::string expected =
        c.minus_zero_refused ? *c.minus_zero_refused + refused_widths[i] : *zero_rule[i];
    // Shifting gives the widths 16, 32 and 64 for i = 0, 1 and 2, in step with the two arrays
    // above.
    EXPECT_EQ(read_record_width(record, form, 16 << i), expected)
        << "-0 refused, " << refused_widths[i];
  }

  // The optional accessors follow the same rules.
  RecordReader optional(record, kDescribedRecord);
  // The null row passes through here too: this form sets no null rule, and the optional read must
  // still refuse null with the same text as the required one.
  const auto n = optional.optional_u32("n");
  EXPECT_EQ(optional.ok() ? std::to_string(n.value()) : optional.error(), c.u32);
}

// The rows stand on both sides of each width's limit. An integer too large for a width is an
// "invalid value", but 18446744073709551616 no longer fits 64 bits, is held as floating point and
// so becomes an "invalid type". For the same reason 1.0 and 1e2 are refused although they are
// whole numbers.
INSTANTIATE_TEST_SUITE_P(
    Table, RecordIntegers,
    ::testing::Values(
        RecordIntegerCase{"zero", "0", "0", "0", "0"},
        RecordIntegerCase{"minus_zero", "-0", "0", "0", "0",
                          "invalid type: floating point `-0.0`, expected "},
        RecordIntegerCase{"u16_max", "65535", "65535", "65535", "65535"},
        RecordIntegerCase{"beyond_u16", "65536", "invalid value: integer `65536`, expected u16",
                          "65536", "65536"},
        RecordIntegerCase{"u32_max", "4294967295",
                          "invalid value: integer `4294967295`, expected u16", "4294967295",
                          "4294967295"},
        RecordIntegerCase{"beyond_u32", "4294967296",
                          "invalid value: integer `4294967296`, expected u16",
                          "invalid value: integer `4294967296`, expected u32", "4294967296"},
        RecordIntegerCase{"u64_max", "18446744073709551615",
                          "invalid value: integer `18446744073709551615`, expected u16",
                          "invalid value: integer `18446744073709551615`, expected u32",
                          "18446744073709551615"},
        RecordIntegerCase{"beyond_u64", "18446744073709551616",
                          "invalid type: floating point `1.8446744073709552e+19`, expected u16",
                          "invalid type: floating point `1.8446744073709552e+19`, expected u32",
                          "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
        RecordIntegerCase{"negative", "-1", "invalid value: integer `-1`, expected u16",
                          "invalid value: integer `-1`, expected u32",
                          "invalid value: integer `-1`, expected u64"},
        RecordIntegerCase{"fraction", "1.0", "invalid type: floating point `1.0`, expected u16",
                          "invalid type: floating point `1.0`, expected u32",
                          "invalid type: floating point `1.0`, expected u64"},
        RecordIntegerCase{"exponent", "1e2", "invalid type: floating point `100.0`, expected u16",
                          "invalid type: floating point `100.0`, expected u32",
                          "invalid type: floating point `100.0`, expected u64"},
        RecordIntegerCase{"text", R"("7")", R"(invalid type: string "7", expected u16)",
                          R"(invalid type: string "7", expected u32)",
                          R"(invalid type: string "7", expected u64)"},
        RecordIntegerCase{"null", "null", "invalid type: null, expected u16",
                          "invalid type: null, expected u32", "invalid type: null, expected u64"}),
    [](const auto& info) { return std::string(info.param.name); });

// A member the object holds twice fails every accessor that asks for it, and only those.
TEST(RecordRepeatedMember, FailsTheRecordThatReadsIt) {
  // `m` holds integers, so for accessors such as `text` or `array` the expected message also shows
  // that the repeat is reported ahead of the wrong type.
  const Json record = parse_record_text(R"({"m":1,"keep":"k","m":2})");
  using Read = void (*)(RecordReader&);
  // Lambdas without captures convert to the plain function pointer `Read`, which lets accessors
  // with different return types share one table; the results are dropped because only the failure
  // matters.
  const std::array<std::pair<const char*, Read>, 12> accessors{{
      {"value", [](RecordReader& r) { (void)r.value("m"); }},
      {"text", [](RecordReader& r) { (void)r.text("m"); }},
      {"boolean", [](RecordReader& r) { (void)r.boolean("m"); }},
      {"u32", [](RecordReader& r) { (void)r.u32("m"); }},
      {"array", [](RecordReader& r) { (void)r.array("m"); }},
      {"object", [](RecordReader& r) { (void)r.object("m"); }},
      {"optional_value", [](RecordReader& r) { (void)r.optional_value("m", NullMeans::absent); }},
      {"optional_text", [](RecordReader& r) { (void)r.optional_text("m", NullMeans::absent); }},
      {"boolean_or", [](RecordReader& r) { (void)r.boolean_or("m", true, NullMeans::absent); }},
      {"optional_u64", [](RecordReader& r) { (void)r.optional_u64("m", NullMeans::absent); }},
      {"optional_array", [](RecordReader& r) { (void)r.optional_array("m", NullMeans::absent); }},
      {"optional_object", [](RecordReader& r) { (void)r.optional_object("m", NullMeans::absent); }},
  }};
  for (const auto& [name, read] : accessors) {
    RecordReader described(record, kDescribedRecord);
    read(described);
    EXPECT_EQ(described.error(), "duplicate field `m`") << name;
    // The default form gives no descriptions, so an empty error text doesn't mean success; callers
    // of such a reader have to ask `ok()`.
    RecordReader quiet(record);
    read(quiet);
    EXPECT_FALSE(quiet.ok()) << name;
    EXPECT_EQ(quiet.error(), "") << name << ": a quiet form describes nothing";
  }

  // Neither the member beside the repeated one nor an absent optional member trips over `m`, since
  // the check is made when a member is asked for.
  RecordReader skipping(record, kDescribedRecord);
  EXPECT_EQ(skipping.text("keep"), "k");
  EXPECT_EQ(skipping.optional_text("other"), std::nullopt);
  EXPECT_TRUE(skipping.ok()) << "a record that skips the repeated member reads";
}

// The first failure, in the order the members are asked for, is the one told; later members
// answer defaults.
TEST(RecordFailures, TheFirstOneStands) {
  const Json record = parse_record_text(R"({"a":"x","b":5,"c":true})");
  RecordReader r(record, kDescribedRecord);
  EXPECT_EQ(r.text("a"), "x");
  // The first failure: `b` is 5, not text. The error checked at the end must still be this one
  // after three more chances to replace it.
  EXPECT_EQ(r.text("b"), "");
  // This member is absent, which would be a failure of its own, but the reader has already failed
  // and just answers the empty default.
  EXPECT_EQ(r.text("missing"), "");
  // `c` is true in the record, so false can only be the default of a failed reader.
  EXPECT_FALSE(r.boolean("c")) << "a failed reader answers defaults";
  r.fail("a later check");
  EXPECT_EQ(r.error(), "invalid type: integer `5`, expected a string");

  // A fresh reader is needed to see the missing member's message, because the first one keeps its
  // earlier failure.
  RecordReader missing(record, kDescribedRecord);
  (void)missing.array("list");
  EXPECT_EQ(missing.error(), "missing field `list`");

  RecordReader nested(record, kDescribedRecord);
  // Fails the reader without giving a description. That still counts as the first failure, so the
  // text passed to `fail` afterwards is not taken up even though the error is empty.
  nested.require(false);
  nested.fail("too late");
  EXPECT_FALSE(nested.ok());
  EXPECT_EQ(nested.error(), "") << "a nested failure without a description is told as none";
}

// One text read as the sample record, with the failure it must give.
struct RecordShapeCase {
  const char* name;
  std::string_view text;
  std::string described;  // empty: the record reads
};

class RecordShapes : public ::testing::TestWithParam<RecordShapeCase> {};

// The sample record: `a` text, `b` u32, `c` optional text; the array form holds `a` and `b` at
// least.
constexpr std::array<std::string_view, 3> kSampleKeys{"a", "b", "c"};

// The accessors are called by name for both forms; in an array the name's place in `kSampleKeys`
// picks the element, so `b` reads index 1. Failures of the overall shape and of single members end
// up in the same `error()`, which is why it is compared once, after the reads.
TEST_P(RecordShapes, ObjectOrArrayInKeyOrder) {
  const RecordShapeCase& c = GetParam();
  const Json record = parse_record_text(c.text);
  RecordForm form = kDescribedRecord;
  // The third element may be left out, so arrays of two or three elements are accepted here.
  form.positional = {.keys = kSampleKeys, .minimum = 2};
  RecordReader r(record, form);
  const std::string a = r.text("a");
  const std::uint32_t b = r.u32("b");
  const std::optional<std::string> opt = r.optional_text("c", NullMeans::absent);
  EXPECT_EQ(r.error(), c.described);
  // In failing rows the members hold defaults, so their values are checked only when the record
  // reads.
  if (c.described.empty()) {
    EXPECT_EQ(a, "x");
    EXPECT_EQ(b, 7u);
    // Rows that contain the text "z" must deliver it as `c`; in the others `c` is left out or
    // null, and both must come back as no value.
    EXPECT_EQ(opt.value_or("(none)"),
              c.text.find("\"z\"") != std::string_view::npos ? "z" : "(none)");
  }
}

// The length messages give the full count of three keys and not the minimum of two, even for the
// array that is too short. The object row has its members out of order and an unknown one,
// `other`, neither of which may matter.
INSTANTIATE_TEST_SUITE_P(
    Table, RecordShapes,
    ::testing::Values(
        RecordShapeCase{"object", R"({"c":"z","b":7,"a":"x","other":[1,{"a":2}]})", ""},
        RecordShapeCase{"array_full", R"(["x",7,"z"])", ""},
        RecordShapeCase{"array_without_tail", R"(["x",7])", ""},
        RecordShapeCase{"array_tail_null", R"(["x",7,null])", ""},
        RecordShapeCase{"array_too_short", R"(["x"])",
                        "invalid length 1, expected struct Sample with 3 elements"},
        RecordShapeCase{"array_too_long", R"(["x",7,"z",1])",
                        "invalid length 4, expected struct Sample with 3 elements"},
        RecordShapeCase{"array_value_of_wrong_type", R"(["x","7"])",
                        R"(invalid type: string "7", expected u32)"},
        RecordShapeCase{"number", "42", "invalid type: integer `42`, expected struct Sample"},
        RecordShapeCase{"null", "null", "invalid type: null, expected struct Sample"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RecordShapes, ArrayOnlyWhereTheFormAllowsIt) {
  const Json array = parse_record_text(R"(["x",7])");
  // No member is read before the error is checked: the reader tests the overall shape as soon as
  // it is made.
  RecordReader objects_only(array, kDescribedRecord);
  EXPECT_EQ(objects_only.error(), "invalid type: sequence, expected struct Sample");

  RecordForm counted = kDescribedRecord;
  // A minimum of 3 turns down the two elements that the table above accepts. With
  // `length_names_type` off, the message says "3 elements" without "struct Sample with".
  counted.positional = {.keys = kSampleKeys, .minimum = 3, .length_names_type = false};
  RecordReader short_array(array, counted);
  EXPECT_EQ(short_array.error(), "invalid length 2, expected 3 elements");

  // Below the minimum of the form, a required member left out is missing.
  RecordForm open = kDescribedRecord;
  // Leaves the minimum at its default, which lets the one-element array through; the gap shows up
  // only when `b` is asked for.
  open.positional = {.keys = kSampleKeys};
  const Json one = parse_record_text(R"(["x"])");
  RecordReader one_value(one, open);
  EXPECT_EQ(one_value.text("a"), "x");
  (void)one_value.u32("b");
  EXPECT_EQ(one_value.error(), "missing field `b`");
}

// Null in an optional member: the accessor's rule, else the form's; a required member never
// takes null (except as any value).
TEST(RecordNull, MeansWhatTheRecordSays) {
  const Json record = parse_record_text(R"({"t":null,"f":null,"n":null,"o":null,"l":null})");
  // Two forms that differ only in the null rule, so a differing outcome below can come from
  // nothing else.
  const RecordForm null_absent{.describe = true, .null = NullMeans::absent};
  const RecordForm null_invalid{.describe = true, .null = NullMeans::invalid};

  // One reader serves all the reads, since none of them may fail; a single refusal would show in
  // the closing `ok()` check with its text.
  RecordReader absent(record, null_absent);
  EXPECT_EQ(absent.optional_text("t"), std::nullopt);
  // The fallback is true because a failed reader would answer false, which keeps the two outcomes
  // apart.
  EXPECT_TRUE(absent.boolean_or("f", true));
  EXPECT_EQ(absent.optional_u64("n"), std::nullopt);
  EXPECT_EQ(absent.optional_object("o"), nullptr);
  EXPECT_EQ(absent.optional_array("l"), nullptr);
  EXPECT_EQ(absent.optional_value("l"), nullptr);
  EXPECT_TRUE(absent.ok()) << absent.error();

  // Makes a new reader for every call, as the first refusal would otherwise hide the later ones.
  // It returns the error text, which is empty when the read was accepted.
  const auto refused = [&](auto read, RecordForm form) {
    RecordReader r(record, form);
    read(r);
    return r.error();
  };
  EXPECT_EQ(refused([](RecordReader& r) { (void)r.optional_text("t"); }, null_invalid),
            "invalid type: null, expected a string");
  EXPECT_EQ(refused([](RecordReader& r) { (void)r.boolean_or("f", true); }, null_invalid),
            "invalid type: null, expected a boolean");
  EXPECT_EQ(refused([](RecordReader& r) { (void)r.optional_u16("n"); }, null_invalid),
            "invalid type: null, expected u16");
  EXPECT_EQ(refused([](RecordReader& r) { (void)r.optional_array("l"); }, null_invalid),
            "invalid type: null, expected a sequence");
  EXPECT_EQ(refused([](RecordReader& r) { (void)r.optional_object("o"); }, null_invalid),
            "invalid type: null, expected a map");
  // The accessor's own rule wins over the form's, both ways.
  EXPECT_EQ(
      refused([](RecordReader& r) { (void)r.optional_text("t", NullMeans::absent); }, null_invalid),
      "");
  // The reverse of the check above: the form would take null as absent, yet the rule passed to the
  // accessor refuses it.
  EXPECT_EQ(
      refused([](RecordReader& r) { (void)r.optional_text("t", NullMeans::invalid); }, null_absent),
      "invalid type: null, expected a string");
  // Required members.
  EXPECT_EQ(refused([](RecordReader& r) { (void)r.text("t"); }, null_absent),
            "invalid type: null, expected a string");
  RecordReader any(record, null_absent);
  // A null member is a value like any other here: the pointer is set and leads to a JSON null,
  // whereas `optional_value` answered a null pointer under the same form.
  const Json* value = any.value("t");
  ASSERT_NE(value, nullptr);
  EXPECT_TRUE(value->is_null());
}

TEST(RecordTexts, ArrayOfTextsOnly) {
  const Json texts = parse_record_text(R"({"l":["a","b"]})");
  RecordReader good(texts, kDescribedRecord);
  EXPECT_EQ(good.text_array("l"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(good.ok());
  const Json mixed = parse_record_text(R"({"l":["a",1]})");
  RecordReader bad(mixed, kDescribedRecord);
  // One wrong element refuses the whole array: the "a" read before it is not handed out. The
  // message describes the element, 1, and not the array.
  EXPECT_TRUE(bad.text_array("l").empty());
  EXPECT_EQ(bad.error(), "invalid type: integer `1`, expected a string");
}

}  // namespace
}  // namespace ql::core
