// The one reader of records: the members of one JSON object of a strictly parsed document (see
// strict_json.hpp), or, where a record allows it, the JSON array of its values in key order.
//
// Rules every record follows: member names match exactly; members not asked for are skipped; a
// member the parse poisoned because the object held it twice, a required member missing and a
// member of the wrong JSON type fail the record; integers are JSON integers (no fraction, no
// exponent) within the asked width. The first failure, in the order the members are asked for,
// fails the reader; later calls answer defaults and change nothing, so a record reader asks for
// every member and checks ok() once at the end.
//
// What differs between records is their form: whether a failure is described (naming the member
// for a missing or repeated one: "missing field `sha256`", "duplicate field `url`", "invalid
// type: null, expected a string") or only marked; whether the array form is accepted and with
// which key list; what null means in an optional member; whether "-0" reads as 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/strict_json.hpp"

namespace ql::core {

// What an optional member that is present with the value null means.
enum class NullMeans {
  // The member reads as absent.
  absent,
  // Null is a value of the wrong type.
  invalid,
};

// Whether the integer "-0" reads as 0 or is refused as the floating-point -0.0 it stands for.
enum class MinusZero { zero, refused };

// The array form of a record: its values in the order of `keys`.
struct PositionalForm {
  // Empty: only the object form is accepted.
  std::span<const std::string_view> keys = {};
  // The fewest values the array may hold (it may hold at most one per key); the values left out
  // at the end read as absent members.
  std::size_t minimum = 0;
  // Whether a length failure names the record ("invalid length 2, expected struct
  // RealmHostOptions with 3 elements") or only the count ("invalid length 5, expected 7
  // elements").
  bool length_names_type = true;
};

struct RecordForm {
  // Failures are described (error()) or only marked (ok()).
  bool describe = false;
  // What the record is called when a value that is no record is refused: "struct ServerEntry".
  std::string_view type_name = {};
  PositionalForm positional = {};
  // What null means in an optional member whose accessor does not say.
  NullMeans null = NullMeans::invalid;
  MinusZero minus_zero = MinusZero::zero;
};

class RecordReader {
 public:
  // Fails unless `value` is an object, or an array of an accepted length when the form has a
  // positional key list.
  explicit RecordReader(const Json& value, const RecordForm& form = {});
  // The reader keeps pointers into the value, so it never reads a temporary.
  RecordReader(Json&& value, const RecordForm& form = {}) = delete;

  bool ok() const { return ok_; }
  // The first failure's description; empty when the reader is ok or the form describes nothing.
  const std::string& error() const { return error_; }

  // Required members.

  // Any JSON value, null included.
  const Json* value(std::string_view key);
  std::string text(std::string_view key);
  bool boolean(std::string_view key);
  std::uint16_t u16(std::string_view key);
  std::uint32_t u32(std::string_view key);
  std::uint64_t u64(std::string_view key);
  std::vector<std::string> text_array(std::string_view key);
  // A JSON array or object; nullptr when the reader failed.
  const Json* array(std::string_view key);
  const Json* object(std::string_view key);

  // Optional members: absent gives none (or `absent`); null follows `null`, and the form's rule
  // when that is none.

  // Any JSON value; nullptr when absent or null-as-absent.
  const Json* optional_value(std::string_view key, std::optional<NullMeans> null = {});
  std::optional<std::string> optional_text(std::string_view key,
                                           std::optional<NullMeans> null = {});
  bool boolean_or(std::string_view key, bool absent, std::optional<NullMeans> null = {});
  std::optional<std::uint16_t> optional_u16(std::string_view key,
                                            std::optional<NullMeans> null = {});
  std::optional<std::uint32_t> optional_u32(std::string_view key,
                                            std::optional<NullMeans> null = {});
  std::optional<std::uint64_t> optional_u64(std::string_view key,
                                            std::optional<NullMeans> null = {});
  const Json* optional_array(std::string_view key, std::optional<NullMeans> null = {});
  const Json* optional_object(std::string_view key, std::optional<NullMeans> null = {});

  // Fails the reader with `description` (kept only when it is the first failure and the form
  // describes failures): a member's own check, or a nested record's failure.
  void fail(std::string_view description);
  // Folds a nested reader's outcome into this one, without a description.
  void require(bool nested_ok) {
    if (!nested_ok) fail({});
  }

 private:
  // The member's value, nullptr when absent or when the reader has failed; a required member
  // that is absent, or a repeated member, fails the reader.
  const Json* find(std::string_view key, bool required);
  // The optional member's value; nullptr when absent, null-as-absent or failed.
  const Json* present(std::string_view key, std::optional<NullMeans> null);
  // A value of the wrong JSON type; `expected` names the right one ("a string").
  void wrong_type(const Json& value, std::string_view expected);
  std::optional<std::uint64_t> integer(const Json* value, std::uint64_t max, std::string_view name);
  std::optional<std::uint16_t> optional_u16_at(const Json* value);
  std::optional<std::uint32_t> optional_u32_at(const Json* value);

  // A JSON type a member must have, and how a description names it.
  struct JsonType {
    bool (Json::*is)() const noexcept;
    std::string_view expected;
  };
  static const JsonType kText, kBoolean, kArray, kObject;
  // `value` when it has `type`; nullptr when it is nullptr, or of another type (which fails the
  // reader).
  const Json* typed(const Json* value, JsonType type);

  const RecordForm form_;
  const Json* object_ = nullptr;
  const Json* array_ = nullptr;
  bool ok_ = true;
  std::string error_;
};

// Parses `text` strictly, a repeated member poisoned, and reads it with `from_json`; none when
// either step fails.
template <class Read>
auto read_strict(std::string_view text, Read from_json) -> decltype(from_json(Json())) {
  auto document = parse_strict_json(text, RepeatedMember::poisoned);
  if (!document) return std::nullopt;
  return from_json(document->value);
}

}  // namespace ql::core
