// The one strict reading of JSON that backend records and the launcher's own files go through.
//
// Rules: one JSON value with nothing but blanks after it and no byte-order mark before it; text
// must be valid UTF-8. A member name that occurs twice in one object follows the caller's rule:
// either it is kept as a poisoned value that every accessor refuses, so a record that reads the
// member becomes unreadable while a record that skips it is unaffected; or the last value stands,
// as in a map whose member names are data. Members not asked for are skipped; members may come
// in any order; numbers that must be integers are JSON integers (no fraction, no exponent) in
// the asked range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ql::core {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// What a member name that occurs twice in one object stands for.
enum class RepeatedMember {
  // The member reads as poisoned: a record reader refuses it (record_reader.hpp).
  poisoned,
  // The last value stands.
  last_wins,
};

// The rule for the objects at one nesting depth (1: the top value, 2: a value inside it, ...;
// arrays count as a level).
using RepeatedMemberRule = std::function<RepeatedMember(std::size_t depth)>;

struct StrictDocument {
  Json value;
  // Some object in the document held a member twice.
  bool has_duplicate_member = false;
};

// Parses `text` by the rules above; none when it is not one well-formed JSON value.
std::optional<StrictDocument> parse_strict_json(std::string_view text,
                                                const RepeatedMemberRule& rule);
std::optional<StrictDocument> parse_strict_json(std::string_view text, RepeatedMember rule);

// A JSON integer from 0 to 18446744073709551615; none for anything else (fractions and exponents
// too).
std::optional<std::uint64_t> json_u64(const Json& value);

// A JSON integer from 0 to 4294967295; none for anything else (fractions and exponents too).
std::optional<std::uint32_t> json_u32(const Json& value);

}  // namespace ql::core
