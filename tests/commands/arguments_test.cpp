/*
 * Checks how a struct that lists its arguments in fields() yields argument specs, and how a JSON
 * payload is read into it. EveryKind is the sample struct and Named the record nested in it, with
 * a reader of its own. One list of fields drives both sides: argument_specs reports it as kinds,
 * and read_arguments follows it to fill the members. A failed read gives one error text that names
 * the argument and the command.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "commands/arguments.hpp"

namespace {

using nlohmann::json;
using ql::commands::arg;
using ql::commands::ArgKind;
using ql::commands::ArgSpec;
using ql::commands::Payload;

// A record whose reader has a check of its own, so its text shows through unchanged.
struct Named {
  static constexpr std::string_view kTypeName = "Named";
  static std::expected<Named, std::string> read(const json& value) {
    // A number and an object without the key get the same text, so maybeRecord set to 1 and record
    // set to an empty object fail alike below.
    if (!value.is_object() || !value.contains("name"))
      return std::unexpected("missing field `name`");
    return Named{value["name"].get<std::string>()};
  }
  std::string name;
};

struct EveryKind {
  std::string text;
  std::optional<std::string> maybe_text;
  bool flag = false;
  std::optional<bool> maybe_flag;
  std::optional<std::uint32_t> count;
  Named record;
  std::optional<Named> maybe_record;
  static constexpr auto fields() {
    // The tuple order is the reading order, so moving an entry changes which error a payload with
    // several faults gives. The kind is not stated here; it follows from the type of the member
    // pointed to.
    return std::tuple{arg("text", &EveryKind::text),
                      arg("maybeText", &EveryKind::maybe_text),
                      arg("flag", &EveryKind::flag),
                      arg("maybeFlag", &EveryKind::maybe_flag),
                      arg("count", &EveryKind::count),
                      arg("record", &EveryKind::record),
                      arg("maybeRecord", &EveryKind::maybe_record)};
  }
};

TEST(TypedArguments, KindsAndReadingOrderFollowTheDeclaredFields) {
  EXPECT_EQ(ql::commands::argument_specs<EveryKind>(),
            (std::vector<ArgSpec>{{"text", ArgKind::string, {}},
                                  {"maybeText", ArgKind::optional_string, {}},
                                  {"flag", ArgKind::boolean, {}},
                                  {"maybeFlag", ArgKind::optional_boolean, {}},
                                  {"count", ArgKind::optional_u32, {}},
                                  {"record", ArgKind::record, "Named"},
                                  {"maybeRecord", ArgKind::optional_record, "Named"}}));
  EXPECT_TRUE(ql::commands::argument_specs<ql::commands::NoArgs>().empty());
}

// Each value lands in its own member; absent and null optional values stay empty.
TEST(TypedArguments, FillEachMemberFromItsKey) {
  const json full = {{"text", "t"},
                     {"maybeText", "m"},
                     {"flag", true},
                     {"maybeFlag", false},
                     {"count", 7},
                     {"record", {{"name", "r"}}},
                     {"maybeRecord", {{"name", "o"}}}};
  auto read = ql::commands::read_arguments<EveryKind>("cmd", Payload{full});
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->text, "t");
  EXPECT_EQ(read->maybe_text, "m");
  EXPECT_TRUE(read->flag);
  // An empty optional does not equal false, so this also proves that the false was stored and not
  // taken for absence.
  EXPECT_EQ(read->maybe_flag, false);
  EXPECT_EQ(read->count, 7u);
  EXPECT_EQ(read->record.name, "r");
  ASSERT_TRUE(read->maybe_record.has_value());
  EXPECT_EQ(read->maybe_record->name, "o");

  // maybeText and count are null, while maybeFlag and maybeRecord are left out; both forms must
  // read as empty. The empty strings for text and name are values and satisfy the required
  // arguments.
  const json sparse = {{"text", ""},
                       {"maybeText", nullptr},
                       {"flag", false},
                       {"count", nullptr},
                       {"record", {{"name", ""}}}};
  read = ql::commands::read_arguments<EveryKind>("cmd", Payload{sparse});
  ASSERT_TRUE(read.has_value()) << read.error();
  // Asks whether an optional holds something, not what it holds; a maybe_flag holding false would
  // fail here.
  EXPECT_FALSE(read->maybe_text || read->maybe_flag || read->count || read->maybe_record);
}

TEST(TypedArguments, FailWithTheFirstArgumentsTextInReadingOrder) {
  // Holds the three arguments that are not optional, so a case that changes one optional key has
  // just that one reason to fail.
  const json base = {{"text", "t"}, {"flag", true}, {"record", {{"name", "r"}}}};
  struct Case {
    json args;
    // Goes into Payload beside the arguments. When true, even the complete base fails at text, the
    // first argument read.
    bool bytes;
    std::string error;
  };
  auto with = [&](const char* key, json value) {
    json out = base;
    out[key] = std::move(value);
    return out;
  };
  const Case cases[] = {
      {json::object(), false,
       "invalid args `text` for command `cmd`: command cmd missing required key text"},
      {json::array(), false,
       "invalid args `text` for command `cmd`: command cmd missing required key text"},
      {base, true,
       "invalid args `text` for command `cmd`: command cmd expected a value for key text but the "
       "IPC call used a bytes payload"},
      // flag is missing too, but maybeText is read first
      {json{{"text", "t"}, {"maybeText", 5}}, false,
       "invalid args `maybeText` for command `cmd`: invalid type: integer `5`, expected a string"},
      {with("maybeFlag", "no"), false,
       "invalid args `maybeFlag` for command `cmd`: invalid type: string \"no\", expected a "
       "boolean"},
      {with("count", -3), false,
       "invalid args `count` for command `cmd`: invalid value: integer `-3`, expected u32"},
      {with("record", json::object()), false,
       "invalid args `record` for command `cmd`: missing field `name`"},
      {with("maybeRecord", 1), false,
       "invalid args `maybeRecord` for command `cmd`: missing field `name`"},
  };
  for (const Case& c : cases) {
    auto read = ql::commands::read_arguments<EveryKind>("cmd", Payload{c.args, c.bytes});
    // Stops the test if a read succeeds, since error() may not be called on a result that holds a
    // value.
    ASSERT_FALSE(read.has_value()) << c.args.dump();
    EXPECT_EQ(read.error(), c.error) << c.args.dump();
  }
}

}  // namespace
