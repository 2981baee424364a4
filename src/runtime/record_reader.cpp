/*
 * Reads typed fields out of one JSON object and words an error for what does not fit; json_depth
 * separately measures nesting. The field readers all go through member(), which gives null once an
 * error is set, so a caller can read a whole record in sequence and look at the error at the end.
 * The values read after an error are only empty, false or zero placeholders.
 */
#include "runtime/record_reader.hpp"

#include <limits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/json_args.hpp"

namespace ql::runtime {

RecordReader::RecordReader(const Json& value, std::string_view type_name) {
  if (value.is_object()) {
    // Only the address is kept, so `value` must outlive the reader and any pointer it hands out.
    object_ = &value;
  } else {
    error_ =
        fmt::format("invalid type: {}, expected {}", core::describe_json_value(value), type_name);
  }
}

const Json* RecordReader::member(std::string_view key, bool required) {
  if (!ok()) return nullptr;
  const auto it = object_->find(key);
  if (it == object_->end()) {
    if (required) fail(fmt::format("missing field `{}`", key));
    return nullptr;
  }
  // A discarded value inside the object is taken as the mark of a key that was given twice.
  if (it->is_discarded()) {
    fail(fmt::format("duplicate field `{}`", key));
    return nullptr;
  }
  return &*it;
}

std::string RecordReader::text(std::string_view key) {
  const Json* v = member(key, true);
  if (v == nullptr) return {};
  auto read = core::read_json_string(*v);
  if (!read) {
    fail(std::move(read.error()));
    return {};
  }
  return std::move(*read);
}

bool RecordReader::boolean(std::string_view key) {
  const Json* v = member(key, true);
  if (v == nullptr) return false;
  auto read = core::read_json_boolean(*v);
  if (!read) {
    fail(std::move(read.error()));
    return false;
  }
  return *read;
}

std::uint64_t RecordReader::integer(std::string_view key, std::uint64_t max,
                                    std::string_view expected) {
  const Json* v = member(key, true);
  if (v == nullptr) return 0;
  if (v->is_number_unsigned() && v->get<std::uint64_t>() <= max) return v->get<std::uint64_t>();
  // "-0" is the one signed integer that is not negative.
  if (v->is_number_integer() && !v->is_number_unsigned() && v->get<std::int64_t>() == 0) return 0;
  // is_number_integer also holds for unsigned numbers. With the u32 maximum, 4294967296 and -1 are
  // an invalid value, while 1.5 or a string is an invalid type.
  const char* kind = v->is_number_integer() ? "value" : "type";
  fail(fmt::format("invalid {}: {}, expected {}", kind, core::describe_json_value(*v), expected));
  return 0;
}

std::uint32_t RecordReader::u32(std::string_view key) {
  return static_cast<std::uint32_t>(integer(key, std::numeric_limits<std::uint32_t>::max(), "u32"));
}

std::uint64_t RecordReader::u64(std::string_view key) {
  return integer(key, std::numeric_limits<std::uint64_t>::max(), "u64");
}

// When `required` is false, null can mean an absent field or an error; ok() tells them apart.
const Json* RecordReader::array(std::string_view key, bool required) {
  const Json* v = member(key, required);
  if (v == nullptr) return nullptr;
  if (!v->is_array()) {
    fail(fmt::format("invalid type: {}, expected a sequence", core::describe_json_value(*v)));
    return nullptr;
  }
  return v;
}

const Json* RecordReader::object(std::string_view key) {
  const Json* v = member(key, true);
  if (v == nullptr) return nullptr;
  if (!v->is_object()) {
    fail(fmt::format("invalid type: {}, expected a map", core::describe_json_value(*v)));
    return nullptr;
  }
  return v;
}

std::size_t json_depth(const Json& value) {
  std::size_t deepest = 0;
  // An explicit stack replaces recursion, so deep nesting cannot exhaust the call stack. A plain
  // number gives 0, [] gives 1 and {"a":[1]} gives 2.
  std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 0}};
  while (!pending.empty()) {
    // Copied, not referenced, because pop_back destroys the element.
    const auto [v, depth] = pending.back();
    pending.pop_back();
    if (!v->is_structured()) continue;
    deepest = std::max(deepest, depth + 1);
    for (const Json& child : *v) pending.emplace_back(&child, depth + 1);
  }
  return deepest;
}

}  // namespace ql::runtime
