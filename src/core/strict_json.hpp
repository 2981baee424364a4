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
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ql::core {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// What a member name that occurs twice in one object stands for.
enum class RepeatedMember {
  // The member reads as poisoned: every ObjectReader accessor refuses it.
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

// What a member that is present with the value null means for an optional member.
enum class NullMeans { absent, invalid };

// Reads the members of one object. The first failure (not an object, a required member missing,
// a member of the wrong type, a poisoned member) marks the reader failed; later calls then
// answer defaults, so a record reader asks for every member and checks ok() once at the end.
class ObjectReader {
 public:
  explicit ObjectReader(const Json& value);

  bool ok() const { return ok_; }

  std::string text(std::string_view key);
  std::optional<std::string> optional_text(std::string_view key, NullMeans null);
  bool boolean(std::string_view key);
  // Absent gives `absent`; null gives it too with NullMeans::absent, else it is a wrong type.
  bool boolean_or(std::string_view key, bool absent, NullMeans null = NullMeans::invalid);
  std::uint32_t u32(std::string_view key);
  // Absent or null give none.
  std::optional<std::uint32_t> optional_u32(std::string_view key);
  std::vector<std::string> text_array(std::string_view key);
  // A nested object that must be present; nullptr (and failed) otherwise.
  const Json* object(std::string_view key);
  // A nested object that may be absent or null (both give nullptr without failing).
  const Json* optional_object(std::string_view key);

  // Folds a nested reader's outcome into this one.
  void require(bool nested_ok) {
    if (!nested_ok) ok_ = false;
  }

 private:
  // The member's value; nullptr when absent. Marks the reader failed for a poisoned member.
  const Json* find(std::string_view key);
  const Json* present(std::string_view key, NullMeans null);

  const Json* object_ = nullptr;
  bool ok_ = true;
};

// Parses `text` strictly, a repeated member poisoned, and reads it with `from_json`; none when
// either step fails.
template <class Read>
auto read_strict(std::string_view text, Read from_json) -> decltype(from_json(Json())) {
  auto document = parse_strict_json(text, RepeatedMember::poisoned);
  if (!document) return std::nullopt;
  return from_json(document->value);
}

// A JSON integer from 0 to 18446744073709551615; none for anything else (fractions and exponents
// too).
std::optional<std::uint64_t> json_u64(const Json& value);

// A JSON integer from 0 to 4294967295; none for anything else (fractions and exponents too).
std::optional<std::uint32_t> json_u32(const Json& value);

}  // namespace ql::core
