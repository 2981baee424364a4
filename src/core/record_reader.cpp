/*
 * Reads the members of one record out of a parsed JSON value and remembers the first thing that
 * went wrong. The constructor settles whether members come from an object or an array; find or
 * present then locates a member, and typed or integer checks it where a type is asked for. These
 * steps pass nullptr on quietly, so a failure is reported once, where it is found. Returned
 * pointers lead into the caller's document, which must outlive them.
 */
#include "core/record_reader.hpp"

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <utility>

#include "core/json_args.hpp"

namespace ql::core {

namespace {

std::string join_description(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) out += part;
  return out;
}

// The braces pick the overload above, because a braced list cannot be deduced as a parameter pack.
// Views of temporaries such as std::to_string(...) stay valid, since the joined string is built
// before the calling expression ends.
template <class... Parts>
std::string join_description(const Parts&... parts) {
  return join_description({std::string_view(parts)...});
}

}  // namespace

const RecordReader::JsonType RecordReader::kText{&Json::is_string, "a string"};
const RecordReader::JsonType RecordReader::kBoolean{&Json::is_boolean, "a boolean"};
const RecordReader::JsonType RecordReader::kArray{&Json::is_array, "a sequence"};
const RecordReader::JsonType RecordReader::kObject{&Json::is_object, "a map"};

// At most one of object_ and array_ is set, and neither when the value is refused. The form is
// copied, but its names and key list are only views, so what they point at must outlive the
// reader.
RecordReader::RecordReader(const Json& value, const RecordForm& form) : form_(form) {
  const auto keys = form_.positional.keys;
  if (value.is_object()) {
    object_ = &value;
  } else if (value.is_array() && !keys.empty()) {
    // With three keys and a minimum of 2, arrays of 2 or 3 values pass and those of 1 or 4 fail.
    if (value.size() < form_.positional.minimum || value.size() > keys.size()) {
      if (form_.positional.length_names_type) {
        fail(join_description("invalid length ", std::to_string(value.size()), ", expected ",
                              form_.type_name, " with ", std::to_string(keys.size()), " elements"));
      } else {
        fail(join_description("invalid length ", std::to_string(value.size()), ", expected ",
                              std::to_string(keys.size()), " elements"));
      }
    } else {
      array_ = &value;
    }
  } else {
    wrong_type(value, form_.type_name);
  }
}

void RecordReader::fail(std::string_view description) {
  if (!ok_) return;
  ok_ = false;
  if (form_.describe) error_ = description;
}

void RecordReader::wrong_type(const Json& value, std::string_view expected) {
  if (!ok_) return;
  fail(form_.describe
           ? join_description("invalid type: ", describe_json_value(value), ", expected ", expected)
           : std::string());
}

const Json* RecordReader::find(std::string_view key, bool required) {
  if (!ok_) return nullptr;
  const Json* found = nullptr;
  if (object_ != nullptr) {
    const auto it = object_->find(key);
    if (it != object_->end()) {
      // A repeated member fails the reader even when it is optional, before its value can reach a
      // type check.
      if (it->is_discarded()) {
        fail(form_.describe ? join_description("duplicate field `", key, "`") : std::string());
        return nullptr;
      }
      found = &*it;
    }
  } else if (array_ != nullptr) {
    const auto keys = form_.positional.keys;
    // A key that is not in the list gives index keys.size(), which the array's size never exceeds,
    // so it reads as absent. With keys a, b, c and two values, b is index 1 and found, while c is
    // index 2 and absent.
    const auto index = static_cast<std::size_t>(std::ranges::find(keys, key) - keys.begin());
    if (index < array_->size()) found = &(*array_)[index];
  }
  if (found == nullptr && required) {
    fail(form_.describe ? join_description("missing field `", key, "`") : std::string());
  }
  return found;
}

const Json* RecordReader::present(std::string_view key, std::optional<NullMeans> null) {
  const Json* v = find(key, false);
  // Only a null under the absent rule is hidden. Under the invalid rule it is returned, and the
  // type check that follows refuses it; optional_value has no such check, so its caller receives
  // the null itself.
  if (v != nullptr && v->is_null() && null.value_or(form_.null) == NullMeans::absent) {
    return nullptr;
  }
  return v;
}

std::optional<std::uint64_t> RecordReader::integer(const Json* value, std::uint64_t max,
                                                   std::string_view name) {
  if (value == nullptr) return std::nullopt;
  // For u16 the limit is 65535: that value is returned here, while 65536 falls through to the
  // "invalid value" text, as -5 does.
  if (value->is_number_unsigned() && value->get<std::uint64_t>() <= max) {
    return value->get<std::uint64_t>();
  }
  // The parser gives every number without a minus sign, fraction or exponent as unsigned, so
  // the one signed integer that is not negative is "-0".
  const bool minus_zero =
      value->is_number_integer() && !value->is_number_unsigned() && value->get<std::int64_t>() == 0;
  if (minus_zero && form_.minus_zero == MinusZero::zero) return 0;
  if (!form_.describe) {
    fail({});
  } else if (minus_zero) {
    fail(join_description("invalid type: floating point `-0.0`, expected ", name));
  } else if (value->is_number_integer()) {
    fail(join_description("invalid value: ", describe_json_value(*value), ", expected ", name));
  } else {
    wrong_type(*value, name);
  }
  return std::nullopt;
}

// Lets nullptr through without failing, so an absent optional member is no error and lookups can
// be nested directly in the call.
const Json* RecordReader::typed(const Json* value, JsonType type) {
  if (value == nullptr) return nullptr;
  if (!(value->*type.is)()) {
    wrong_type(*value, type.expected);
    return nullptr;
  }
  return value;
}

const Json* RecordReader::value(std::string_view key) {
  return find(key, true);
}

std::string RecordReader::text(std::string_view key) {
  const Json* v = typed(find(key, true), kText);
  return v != nullptr ? v->get<std::string>() : std::string();
}

bool RecordReader::boolean(std::string_view key) {
  const Json* v = typed(find(key, true), kBoolean);
  return v != nullptr && v->get<bool>();
}

std::uint16_t RecordReader::u16(std::string_view key) {
  // The 0 given after a failure looks like a real 0; only ok() tells them apart.
  return optional_u16_at(find(key, true)).value_or(0);
}

std::uint32_t RecordReader::u32(std::string_view key) {
  return optional_u32_at(find(key, true)).value_or(0);
}

std::uint64_t RecordReader::u64(std::string_view key) {
  return integer(find(key, true), std::numeric_limits<std::uint64_t>::max(), "u64").value_or(0);
}

std::vector<std::string> RecordReader::text_array(std::string_view key) {
  const Json* v = array(key);
  if (v == nullptr) return {};
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const Json& item : *v) {
    // One item of another type fails the reader and drops the items read so far, so no partial
    // list is returned.
    if (typed(&item, kText) == nullptr) return {};
    out.push_back(item.get<std::string>());
  }
  return out;
}

const Json* RecordReader::array(std::string_view key) {
  return typed(find(key, true), kArray);
}

const Json* RecordReader::object(std::string_view key) {
  return typed(find(key, true), kObject);
}

const Json* RecordReader::optional_value(std::string_view key, std::optional<NullMeans> null) {
  return present(key, null);
}

std::optional<std::string> RecordReader::optional_text(std::string_view key,
                                                       std::optional<NullMeans> null) {
  const Json* v = typed(present(key, null), kText);
  if (v == nullptr) return std::nullopt;
  return v->get<std::string>();
}

bool RecordReader::boolean_or(std::string_view key, bool absent, std::optional<NullMeans> null) {
  const Json* v = typed(present(key, null), kBoolean);
  return v != nullptr ? v->get<bool>() : absent;
}

std::optional<std::uint16_t> RecordReader::optional_u16_at(const Json* value) {
  const auto n = integer(value, std::numeric_limits<std::uint16_t>::max(), "u16");
  if (!n) return std::nullopt;
  // The cast loses nothing, as integer has already refused anything above 65535.
  return static_cast<std::uint16_t>(*n);
}

std::optional<std::uint32_t> RecordReader::optional_u32_at(const Json* value) {
  const auto n = integer(value, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!n) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

std::optional<std::uint16_t> RecordReader::optional_u16(std::string_view key,
                                                        std::optional<NullMeans> null) {
  return optional_u16_at(present(key, null));
}

std::optional<std::uint32_t> RecordReader::optional_u32(std::string_view key,
                                                        std::optional<NullMeans> null) {
  return optional_u32_at(present(key, null));
}

std::optional<std::uint64_t> RecordReader::optional_u64(std::string_view key,
                                                        std::optional<NullMeans> null) {
  // The limit is the largest 64-bit value, so a refusal here comes from the value's sign or type.
  return integer(present(key, null), std::numeric_limits<std::uint64_t>::max(), "u64");
}

const Json* RecordReader::optional_array(std::string_view key, std::optional<NullMeans> null) {
  return typed(present(key, null), kArray);
}

const Json* RecordReader::optional_object(std::string_view key, std::optional<NullMeans> null) {
  return typed(present(key, null), kObject);
}

}  // namespace ql::core
