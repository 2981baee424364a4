// A command's arguments as a typed struct. The struct names its JSON keys once, in reading
// order, in a static `fields()`:
//
//   struct KickArgs {
//     std::string account_id;
//     static constexpr auto fields() { return std::tuple{arg("accountId", &KickArgs::account_id)};
//     }
//   };
//
// The kind of each argument follows from its member's type: std::string, bool, a record (a type
// with kTypeName and a static read), or std::optional of one of them or of std::uint32_t. The
// reader fills the struct from the page's JSON object in that order and stops at the first
// failure with the text the web UI sees ("invalid args `<key>` for command `<name>`: ...").
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_args.hpp"

namespace ql::commands {

enum class ArgKind {
  string,
  optional_string,
  boolean,
  optional_boolean,
  optional_u32,
  record,
  optional_record
};

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
  std::string_view record;  // the record's type name, record kinds only
  friend bool operator==(const ArgSpec&, const ArgSpec&) = default;
};

// What the page sent: one JSON object of named values, or raw bytes in place of it.
struct Payload {
  const nlohmann::json& args;
  bool bytes = false;
};

// A record argument: a type that reads itself from one JSON value.
template <class R>
concept Record = requires(const nlohmann::json& value) {
  { R::kTypeName } -> std::convertible_to<std::string_view>;
  { R::read(value) } -> std::same_as<std::expected<R, std::string>>;
};

// A record whose checks are not written yet: any JSON object, kept as it is in `value`. The
// record derives from ObjectRecord<itself> and names itself in kTypeName.
template <class R>
struct ObjectRecord {
  nlohmann::json value;
  [[nodiscard]] static std::expected<R, std::string> read(const nlohmann::json& json) {
    auto object = core::read_json_object(json, R::kTypeName);
    if (!object) return std::unexpected(std::move(object.error()));
    R record;
    record.value = std::move(*object);
    return record;
  }
};

// One argument: its JSON key and the member it fills.
template <class A, class T>
struct Field {
  std::string_view key;
  T A::*member;
};
template <class A, class T>
constexpr Field<A, T> arg(std::string_view key, T A::*member) {
  return {key, member};
}

// The struct of a command without arguments.
struct NoArgs {
  static constexpr auto fields() { return std::tuple<>{}; }
};

namespace detail {

// The value readers by member type; kinds exist for what the commands use.
template <class T>
struct ValueReader;
template <>
struct ValueReader<std::string> {
  static constexpr std::optional<ArgKind> required = ArgKind::string;
  static constexpr ArgKind optional = ArgKind::optional_string;
  static auto read(const nlohmann::json& v) { return core::read_json_string(v); }
};
template <>
struct ValueReader<bool> {
  static constexpr std::optional<ArgKind> required = ArgKind::boolean;
  static constexpr ArgKind optional = ArgKind::optional_boolean;
  static auto read(const nlohmann::json& v) { return core::read_json_boolean(v); }
};
template <>
struct ValueReader<std::uint32_t> {
  static constexpr std::optional<ArgKind> required = std::nullopt;
  static constexpr ArgKind optional = ArgKind::optional_u32;
  static auto read(const nlohmann::json& v) { return core::read_json_u32(v); }
};
template <Record R>
struct ValueReader<R> {
  static constexpr std::optional<ArgKind> required = ArgKind::record;
  static constexpr ArgKind optional = ArgKind::optional_record;
  static auto read(const nlohmann::json& v) { return R::read(v); }
};

template <class T>
struct Member {
  using Value = T;
  static constexpr bool optional = false;
};
template <class T>
struct Member<std::optional<T>> {
  using Value = T;
  static constexpr bool optional = true;
};

template <class T>
constexpr ArgSpec spec_of(std::string_view key) {
  using M = Member<T>;
  using R = ValueReader<typename M::Value>;
  static_assert(M::optional || R::required.has_value(), "no argument kind for this member type");
  std::string_view record;
  if constexpr (Record<typename M::Value>) record = M::Value::kTypeName;
  return ArgSpec{key, M::optional ? R::optional : *R::required, record};
}

// Where the argument's value is (null when an optional one is absent), or the failure text.
[[nodiscard]] std::expected<const nlohmann::json*, std::string> locate(std::string_view command,
                                                                       const ArgSpec& spec,
                                                                       const Payload& payload);
std::string invalid_args(std::string_view key, std::string_view command, std::string_view why);

template <class A, class T>
[[nodiscard]] std::expected<void, std::string> read_field(std::string_view command,
                                                          const Field<A, T>& field,
                                                          const Payload& payload, A& out) {
  const ArgSpec spec = spec_of<T>(field.key);
  auto value = locate(command, spec, payload);
  if (!value) return std::unexpected(std::move(value.error()));
  using M = Member<T>;
  if constexpr (M::optional) {
    if (*value == nullptr || (*value)->is_null()) {
      (out.*field.member).reset();
      return {};
    }
  }
  auto read = ValueReader<typename M::Value>::read(**value);
  if (!read) return std::unexpected(invalid_args(field.key, command, read.error()));
  out.*field.member = std::move(*read);
  return {};
}

}  // namespace detail

// The keys and kinds of A's arguments, in reading order.
template <class A>
std::vector<ArgSpec> argument_specs() {
  return std::apply(
      []<class... T>(const Field<A, T>&... field) {
        return std::vector<ArgSpec>{detail::spec_of<T>(field.key)...};
      },
      A::fields());
}

// Fills A from the payload in reading order; the first failure's text.
template <class A>
[[nodiscard]] std::expected<A, std::string> read_arguments(std::string_view command,
                                                           const Payload& payload) {
  A out{};
  std::expected<void, std::string> status;
  std::apply(
      [&](const auto&... field) {
        // Stops at the first failure: later arguments are not read.
        static_cast<void>(((status = detail::read_field(command, field, payload, out)) && ...));
      },
      A::fields());
  if (!status) return std::unexpected(std::move(status.error()));
  return out;
}

}  // namespace ql::commands
