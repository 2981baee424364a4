/*
 * Pins down what the strict JSON layer accepts and how it treats an object that names a member
 * twice. A text goes through parse_strict_json, which answers nothing for malformed input, or a
 * document holding the value and a flag for repeated members. The tests then look at that value
 * directly, through a RecordReader, or through json_u32. The rule for repeats is passed in either
 * as one fixed choice or as a function of nesting depth.
 */
#include "core/strict_json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/record_reader.hpp"

namespace ql::core {
namespace {

// Shorthand for the tests that need just the poisoned rule. Tests that choose another rule, or one
// by depth, call the two-argument core:: function.
std::optional<StrictDocument> parse_strict_json(std::string_view text) {
  return core::parse_strict_json(text, RepeatedMember::poisoned);
}

// Bodies that are not one well-formed JSON value and so never reach a record reader.
class NotJson : public ::testing::TestWithParam<std::string_view> {};

TEST_P(NotJson, IsRefused) {
  EXPECT_FALSE(parse_strict_json(GetParam()).has_value());
}

// Besides broken syntax, the rows cover what a lenient parser may let through: comments, trailing
// commas, a second value after the first, invalid UTF-8, a lone surrogate escape, and a byte order
// mark even before a complete {}.
INSTANTIATE_TEST_SUITE_P(BadBodies, NotJson,
                         ::testing::Values("", "   ", "<html><body>Bad gateway</body></html>", "{",
                                           "{\"a\":1", "{\"a\":1}x", "{\"a\":1} {}",
                                           "{\"a\":1}\n// note", "{'a':1}", "{\"a\":1,}", "[1,2,]",
                                           "{\"a\":01}", "{\"a\":NaN}", "{\"a\":.5}",
                                           "{\"a\":\"\xff\"}", "{\"a\":\"\xc3\"}",
                                           "{\"a\":\"\\ud800\"}", "{\"a\":tru}", "{\"a\" 1}",
                                           "\xef\xbb\xbf{}x", "\xef\xbb\xbf{}", "\xef\xbb\xbf\"x\"",
                                           "nul", "{/* c */\"a\":1}"),
                         [](const auto& info) { return "body" + std::to_string(info.index); });

TEST(StrictJson, AcceptsBlanksAroundTheValue) {
  auto doc = parse_strict_json(" \t\r\n{\"a\":[1,\"x\"]} \n");
  ASSERT_TRUE(doc);
  EXPECT_FALSE(doc->has_duplicate_member);
  EXPECT_EQ(doc->value["a"][1], "x");
}

// The duplicate flag speaks for the whole document, while poisoning touches just the repeated
// member: "a" still reads as 1 although "c" and "d" are discarded at two different nesting levels.
TEST(StrictJson, RepeatedMemberIsPoisonedWhereverItIs) {
  auto doc = parse_strict_json(R"({"a":1,"b":{"c":true,"c":false},"b2":[{"d":1,"d":{"e":1}}]})");
  ASSERT_TRUE(doc);
  EXPECT_TRUE(doc->has_duplicate_member);
  EXPECT_EQ(doc->value["a"], 1);
  EXPECT_TRUE(doc->value["b"]["c"].is_discarded());
  EXPECT_TRUE(doc->value["b2"][0]["d"].is_discarded());

  RecordReader inner(doc->value["b"]);
  (void)inner.boolean_or("c", true);
  // Reading a poisoned member fails the reader even though a fallback was given, so a repeated "c"
  // is not treated like an absent one.
  EXPECT_FALSE(inner.ok());
  RecordReader outer(doc->value);
  EXPECT_EQ(outer.u32("a"), 1u);
  EXPECT_TRUE(outer.ok()) << "a repeated member elsewhere does not spoil a skipped one";
}

// The two rules for a repeated member, side by side: what the member reads as.
struct RepeatCase {
  // Becomes the suffix of the test name, so it must be unique and hold just letters, digits and
  // underscores.
  const char* name;
  RepeatedMember rule;
  std::string_view text;
  // The member's value after parsing; discarded for a poisoned member.
  Json expected;
};

class RepeatRule : public ::testing::TestWithParam<RepeatCase> {};

TEST_P(RepeatRule, DecidesWhatARepeatedMemberReadsAs) {
  const auto& c = GetParam();
  auto doc = core::parse_strict_json(c.text, c.rule);
  ASSERT_TRUE(doc);
  EXPECT_TRUE(doc->has_duplicate_member);
  const Json& member = doc->value["o"]["m"];
  // A discarded value compares unequal even to another discarded value, so poisoning has to be
  // asked for with is_discarded() instead of EXPECT_EQ.
  if (c.expected.is_discarded()) {
    EXPECT_TRUE(member.is_discarded()) << member.dump();
  } else {
    EXPECT_EQ(member, c.expected);
  }
  EXPECT_EQ(doc->value["o"].size(), 2u) << "the repeat adds no member";
}

const Json kPoisoned(Json::value_t::discarded);

// The thrice rows show that a third occurrence does not revive a member poisoned by the second.
// The nested rows show that last_wins replaces and does not merge: {"a":1} followed by {"b":[2]}
// leaves just {"b":[2]}.
INSTANTIATE_TEST_SUITE_P(
    BothRules, RepeatRule,
    ::testing::Values(RepeatCase{"poisoned_twice", RepeatedMember::poisoned,
                                 R"({"o":{"m":1,"n":0,"m":2}})", kPoisoned},
                      RepeatCase{"poisoned_thrice", RepeatedMember::poisoned,
                                 R"({"o":{"m":1,"m":2,"n":0,"m":3}})", kPoisoned},
                      RepeatCase{"poisoned_nested_value", RepeatedMember::poisoned,
                                 R"({"o":{"m":{"a":1},"n":0,"m":{"b":[2]}}})", kPoisoned},
                      RepeatCase{"last_wins_twice", RepeatedMember::last_wins,
                                 R"({"o":{"m":1,"n":0,"m":2}})", Json(2)},
                      RepeatCase{"last_wins_thrice", RepeatedMember::last_wins,
                                 R"({"o":{"m":1,"m":2,"n":0,"m":3}})", Json(3)},
                      RepeatCase{"last_wins_nested_value", RepeatedMember::last_wins,
                                 R"({"o":{"m":{"a":1},"n":0,"m":{"b":[2]}}})",
                                 Json::parse(R"({"b":[2]})")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StrictJson, RuleByDepthAppliesToTheObjectsAtThatDepth) {
  // Depth 2 is a map whose names are data; depths 1 and 3 are records.
  const auto rule = [](std::size_t depth) {
    return depth == 2 ? RepeatedMember::last_wins : RepeatedMember::poisoned;
  };
  // The root object is depth 1 and the object under "map" is depth 2, so the second "k" wins. Its
  // value is depth 3, where the repeated "v" is poisoned. The array under "j" takes depth 2, which
  // puts its object at depth 3; without that level, "v" would read as 5.
  auto doc = core::parse_strict_json(
      R"({"r":1,"r":2,"j":[{"v":4,"v":5}],"map":{"k":{"v":1},"k":{"v":2,"v":3}}})", rule);
  ASSERT_TRUE(doc);
  EXPECT_TRUE(doc->value["r"].is_discarded());
  EXPECT_TRUE(doc->value["map"]["k"]["v"].is_discarded()) << "the last value is a record again";
  EXPECT_EQ(doc->value["map"]["k"].size(), 1u);
  EXPECT_TRUE(doc->value["j"][0]["v"].is_discarded()) << "an array counts as a level";
}

struct U32Case {
  std::string_view json;
  bool ok;
  // Compared only when ok is true; the refused rows carry 0 as a filler.
  std::uint32_t value;
};

class U32Range : public ::testing::TestWithParam<U32Case> {};

TEST_P(U32Range, ReadsOnlyWholeNumbersInRange) {
  auto doc = parse_strict_json(GetParam().json);
  ASSERT_TRUE(doc);
  auto v = json_u32(doc->value);
  EXPECT_EQ(v.has_value(), GetParam().ok);
  if (v) {
    EXPECT_EQ(*v, GetParam().value);
  }
}

// The spelling matters as well as the value: 1.0 and 1e3 are whole but written as floating point,
// so they are refused. 4294967296 is one past the largest 32-bit value and must not wrap to 0.
// Strings, booleans and null are not converted.
INSTANTIATE_TEST_SUITE_P(Integers, U32Range,
                         ::testing::Values(U32Case{"0", true, 0}, U32Case{"-0", true, 0},
                                           U32Case{"4294967295", true, 4294967295u},
                                           U32Case{"4294967296", false, 0}, U32Case{"-1", false, 0},
                                           U32Case{"1.5", false, 0}, U32Case{"1.0", false, 0},
                                           U32Case{"1e3", false, 0},
                                           U32Case{"18446744073709551616", false, 0},
                                           U32Case{"\"7\"", false, 0}, U32Case{"true", false, 0},
                                           U32Case{"null", false, 0}),
                         [](const auto& info) { return "number" + std::to_string(info.index); });

}  // namespace
}  // namespace ql::core
