#include "core/strict_json.hpp"

#include <deque>
#include <limits>
#include <unordered_set>
#include <utility>

namespace ql::core {

namespace {

// Builds the document from the parser's events, keeping one key set per open object so that a
// repeated member is noticed and poisoned rather than silently replaced.
class Builder final : public nlohmann::json_sax<Json> {
 public:
  explicit Builder(const RepeatedMemberRule& rule) : rule_(rule) {}

  StrictDocument document;

  bool null() override { return place(Json(nullptr)); }
  bool boolean(bool v) override { return place(Json(v)); }
  bool number_integer(number_integer_t v) override { return place(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return place(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return place(Json(v)); }
  bool string(string_t& v) override { return place(Json(std::move(v))); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(Json::object()); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    Level& top = stack_.back();
    top.duplicate = !top.keys.insert(k).second;
    if (top.duplicate) document.has_duplicate_member = true;
    top.key = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  struct Level {
    Json* container;
    RepeatedMember rule;
    std::string key;
    std::unordered_set<std::string> keys;
    bool duplicate = false;
  };

  Json* insert(Json value) {
    if (stack_.empty()) {
      document.value = std::move(value);
      return &document.value;
    }
    Level& top = stack_.back();
    if (top.container->is_array()) {
      top.container->push_back(std::move(value));
      return &top.container->back();
    }
    if (top.duplicate && top.rule == RepeatedMember::poisoned) {
      // The member stays in the object, poisoned; the repeated value is built aside and dropped.
      (*top.container)[top.key] = Json(Json::value_t::discarded);
      return &scratch_.emplace_back(std::move(value));
    }
    Json& slot = (*top.container)[top.key];
    slot = std::move(value);
    return &slot;
  }
  bool place(Json value) {
    insert(std::move(value));
    return true;
  }
  bool open(Json container) {
    Json* at = insert(std::move(container));
    stack_.push_back(Level{at, rule_(stack_.size() + 1), {}, {}, false});
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  const RepeatedMemberRule& rule_;
  std::vector<Level> stack_;
  std::deque<Json> scratch_;
};

}  // namespace

std::optional<StrictDocument> parse_strict_json(std::string_view text,
                                                const RepeatedMemberRule& rule) {
  // nlohmann skips a leading byte-order mark, but it is not part of JSON text.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  Builder builder(rule);
  bool ok = false;
  try {
    ok = Json::sax_parse(text, &builder, nlohmann::detail::input_format_t::json, true, false);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) return std::nullopt;
  return std::move(builder.document);
}

std::optional<StrictDocument> parse_strict_json(std::string_view text, RepeatedMember rule) {
  return parse_strict_json(text, [rule](std::size_t) { return rule; });
}

std::optional<std::uint64_t> json_u64(const Json& value) {
  // Fractions, exponent forms and numbers beyond 64 bits are number_float and never integers.
  if (!value.is_number_integer()) return std::nullopt;
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // Only "-0" reads as a signed integer that is not negative.
  if (value.get<std::int64_t>() != 0) return std::nullopt;
  return 0;
}

std::optional<std::uint32_t> json_u32(const Json& value) {
  const auto v = json_u64(value);
  if (!v || *v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

}  // namespace ql::core
