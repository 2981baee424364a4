/*
 * Checks the layer beneath the record readers, which accepts a text only if it is exactly one
 * well-formed JSON value. parse_strict_json returns the value with a flag for repeated members,
 * and the repeated member itself is replaced by a discarded value. ObjectReader then fails when it
 * reads such a member, and json_u32 decides which numbers count as 32-bit unsigned integers.
 */
#include "backend/strict_json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "backend/records.hpp"
#include "backend/session_metadata.hpp"

namespace ql::backend {
namespace {

// Bodies that are not one well-formed JSON value and so never reach a record reader.
class NotJson : public ::testing::TestWithParam<std::string_view> {};

TEST_P(NotJson, IsRefused) {
  EXPECT_FALSE(parse_strict_json(GetParam()).has_value());
}

// Besides broken syntax, the list covers comments, trailing commas, text after the value, bytes
// that are not valid UTF-8 and a lone surrogate escape. Names come from the index because the
// bodies hold characters gtest names may not contain.
INSTANTIATE_TEST_SUITE_P(BadBodies, NotJson,
                         ::testing::Values("", "   ", "<html><body>Bad gateway</body></html>", "{",
                                           "{\"a\":1", "{\"a\":1}x", "{\"a\":1} {}",
                                           "{\"a\":1}\n// note", "{'a':1}", "{\"a\":1,}", "[1,2,]",
                                           "{\"a\":01}", "{\"a\":NaN}", "{\"a\":.5}",
                                           "{\"a\":\"\xff\"}", "{\"a\":\"\xc3\"}",
                                           "{\"a\":\"\\ud800\"}", "{\"a\":tru}", "{\"a\" 1}",
                                           "\xef\xbb\xbf{}x", "nul", "{/* c */\"a\":1}"),
                         [](const auto& info) { return "body" + std::to_string(info.index); });

TEST(StrictJson, AcceptsBlanksAroundTheValue) {
  auto doc = parse_strict_json(" \t\r\n{\"a\":[1,\"x\"]} \n");
  ASSERT_TRUE(doc);
  EXPECT_FALSE(doc->has_duplicate_member);
  EXPECT_EQ(doc->value["a"][1], "x");
}

// Duplicates do not fail the parse; they mark the spot, in nested objects and inside arrays alike.
// Differing types, such as 1 and an object for "d", are treated the same way.
TEST(StrictJson, RepeatedMemberIsPoisonedWhereverItIs) {
  auto doc = parse_strict_json(R"({"a":1,"b":{"c":true,"c":false},"b2":[{"d":1,"d":{"e":1}}]})");
  ASSERT_TRUE(doc);
  EXPECT_TRUE(doc->has_duplicate_member);
  EXPECT_EQ(doc->value["a"], 1);
  EXPECT_TRUE(doc->value["b"]["c"].is_discarded());
  EXPECT_TRUE(doc->value["b2"][0]["d"].is_discarded());

  // Even a read with a default fails on the marked member, so a repeat is not mistaken for an
  // absent one. The outer reader stays ok because it touches only "a".
  ObjectReader inner(doc->value["b"]);
  (void)inner.boolean_or("c", true);
  EXPECT_FALSE(inner.ok());
  ObjectReader outer(doc->value);
  EXPECT_EQ(outer.u32("a"), 1u);
  EXPECT_TRUE(outer.ok()) << "a repeated member elsewhere does not spoil a skipped one";
}

struct U32Case {
  std::string_view json;
  bool ok;
  std::uint32_t value;
};

class U32Range : public ::testing::TestWithParam<U32Case> {};

// A bare number is a complete JSON document, so each case goes through the real parser first and
// json_u32 sees the number as parsed.
TEST_P(U32Range, ReadsOnlyWholeNumbersInRange) {
  auto doc = parse_strict_json(GetParam().json);
  ASSERT_TRUE(doc);
  auto v = json_u32(doc->value);
  EXPECT_EQ(v.has_value(), GetParam().ok);
  if (v) {
    EXPECT_EQ(*v, GetParam().value);
  }
}

// The written form counts, not just the value: 1.0 and 1e3 are whole but refused, while -0 reads
// as 0. 18446744073709551616 is 2^64, one past the 64-bit range, and must not wrap round to 0.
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
}  // namespace ql::backend
