/*
 * Checks how single JSON values are read into C++ types and how a refusal is worded. One table
 * puts each value through the describer and the four readers, so it shows both what a reader takes
 * and what it turns down. The later tests fix the full error sentences, which embed the
 * describer's wording, and confirm that accepted values arrive unaltered.
 */
#include <gtest/gtest.h>

#include "core/json_args.hpp"

namespace {

using nlohmann::json;

// How each JSON value is named in a mismatch text, and which readers accept it.
TEST(JsonArgs, EachReaderTakesItsOwnTypeOnlyAndNamesTheValueItGot) {
  struct Case {
    json value;
    const char* described;
    bool is_string, is_boolean, is_u32, is_object;
  };
  // Being an integer isn't enough for `is_u32`: of the three integer rows only 5 fits, since -5 is
  // below the range and 18446744073709551615 above it.
  const Case cases[] = {
      {nullptr, "null", false, false, false, false},
      {true, "boolean `true`", false, true, false, false},
      {false, "boolean `false`", false, true, false, false},
      {5, "integer `5`", false, false, true, false},
      {-5, "integer `-5`", false, false, false, false},
      {18446744073709551615u, "integer `18446744073709551615`", false, false, false, false},
      {4.5, "floating point `4.5`", false, false, false, false},
      {"x\"y", "string \"x\\\"y\"", true, false, false, false},
      {json::array(), "sequence", false, false, false, false},
      {json::object(), "map", false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(ql::core::describe_json_value(c.value), c.described);
    EXPECT_EQ(ql::core::read_json_string(c.value).has_value(), c.is_string);
    EXPECT_EQ(ql::core::read_json_boolean(c.value).has_value(), c.is_boolean);
    EXPECT_EQ(ql::core::read_json_u32(c.value).has_value(), c.is_u32);
    EXPECT_EQ(ql::core::read_json_object(c.value, "Thing").has_value(), c.is_object);
  }
}

TEST(JsonArgs, MismatchTexts) {
  EXPECT_EQ(ql::core::read_json_string(json(5)).error(),
            "invalid type: integer `5`, expected a string");
  EXPECT_EQ(ql::core::read_json_boolean(json("yes")).error(),
            "invalid type: string \"yes\", expected a boolean");
  EXPECT_EQ(ql::core::read_json_u32(json(4.5)).error(),
            "invalid type: floating point `4.5`, expected u32");
  // The value has the right type but lies out of range, so the text says "invalid value" where 4.5
  // got "invalid type". The next case is 2^32, one past the largest u32.
  EXPECT_EQ(ql::core::read_json_u32(json(-1)).error(), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(ql::core::read_json_u32(json(4294967296)).error(),
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(ql::core::read_json_object(json::array(), "NewServer").error(),
            "invalid type: sequence, expected struct NewServer");
}

TEST(JsonArgs, ValuesComeBackUnchanged) {
  EXPECT_EQ(ql::core::read_json_string(json("déjà")).value(), "déjà");
  EXPECT_EQ(ql::core::read_json_u32(json(0)).value(), 0u);
  EXPECT_EQ(ql::core::read_json_u32(json(4294967295u)).value(), 4294967295u);
  // The braces make an object with the array [1,2] under "a": a list whose elements are all pairs
  // starting with a string becomes an object.
  const json object = {{"a", {1, 2}}};
  EXPECT_EQ(ql::core::read_json_object(object, "Thing").value(), object);
}

}  // namespace
