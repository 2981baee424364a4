#include "coop/control_records.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

namespace ql::coop {

namespace {

using core::Json;

// Reads the fields of one record from its object form (by key) or its array form (by
// position). The first failure marks the reader failed; a record reader asks for every field
// and checks ok() once at the end.
class FieldReader {
 public:
  FieldReader(const Json& value, std::span<const std::string_view> keys) : keys_(keys) {
    if (value.is_object()) {
      object_ = &value;
    } else if (value.is_array() && value.size() <= keys.size()) {
      array_ = &value;
    } else {
      ok_ = false;
    }
  }

  bool ok() const { return ok_; }

  // Any JSON value, null included; it must be present.
  const Json* value(std::size_t field) {
    const Json* v = find(field);
    if (v == nullptr) ok_ = false;
    return v;
  }

  std::string text(std::size_t field) {
    const Json* v = find(field);
    if (v == nullptr || !v->is_string()) return fail<std::string>();
    return v->get<std::string>();
  }

  // Absent or null give none.
  std::optional<std::string> optional_text(std::size_t field) {
    const Json* v = find_non_null(field);
    if (v == nullptr) return std::nullopt;
    if (!v->is_string()) return fail<std::optional<std::string>>();
    return v->get<std::string>();
  }

  bool boolean(std::size_t field) {
    const Json* v = find(field);
    if (v == nullptr || !v->is_boolean()) return fail<bool>();
    return v->get<bool>();
  }

  // Absent gives `absent`; null is a wrong type.
  bool boolean_or(std::size_t field, bool absent) {
    const Json* v = find(field);
    if (v == nullptr) return absent;
    if (!v->is_boolean()) return fail<bool>();
    return v->get<bool>();
  }

  std::uint64_t u64(std::size_t field) {
    const Json* v = find(field);
    auto n = v != nullptr ? core::json_u64(*v) : std::nullopt;
    if (!n) return fail<std::uint64_t>();
    return *n;
  }

  // Absent or null give none.
  std::optional<std::uint64_t> optional_u64(std::size_t field) {
    const Json* v = find_non_null(field);
    if (v == nullptr) return std::nullopt;
    auto n = core::json_u64(*v);
    if (!n) ok_ = false;
    return n;
  }

  // Absent or null give none.
  std::optional<std::uint32_t> optional_u32(std::size_t field) {
    const Json* v = find_non_null(field);
    if (v == nullptr) return std::nullopt;
    auto n = core::json_u32(*v);
    if (!n) ok_ = false;
    return n;
  }

 private:
  template <class T>
  T fail() {
    ok_ = false;
    return T{};
  }

  // The field's value; nullptr when absent. Marks the reader failed for a member given twice.
  const Json* find(std::size_t field) {
    const Json* v = nullptr;
    if (object_ != nullptr) {
      auto it = object_->find(keys_[field]);
      if (it != object_->end()) v = &*it;
    } else if (array_ != nullptr && field < array_->size()) {
      v = &(*array_)[field];
    }
    if (v != nullptr && v->is_discarded()) {
      ok_ = false;
      return nullptr;
    }
    return v;
  }

  const Json* find_non_null(std::size_t field) {
    const Json* v = find(field);
    return v != nullptr && v->is_null() ? nullptr : v;
  }

  std::span<const std::string_view> keys_;
  const Json* object_ = nullptr;
  const Json* array_ = nullptr;
  bool ok_ = true;
};

constexpr std::array<std::string_view, 1> kEnvelopeKeys{"messages"};
constexpr std::array<std::string_view, 7> kMessageKeys{
    "messageId", "sequence", "messageType", "payload", "expiresAt", "sessionId", "generation"};
constexpr std::array<std::string_view, 2> kPresenceKeys{"artifactsVerified", "zodudVerified"};
constexpr std::array<std::string_view, 1> kSettingsKeys{"controlCursor"};

constexpr std::array<std::string_view, 5> kUrgentKinds{
    "FENCE_NOW", "RETURN_TO_CINDERMOOR", "REALM_SESSION_LEAVE", "HOST_OFFER_CANCELLED",
    "DEDICATED_FALLBACK_READY"};

std::optional<ControlEnvelope> control_envelope_from_json(const Json& value) {
  FieldReader r(value, kEnvelopeKeys);
  const Json* messages = r.value(0);
  if (!r.ok() || !messages->is_array()) return std::nullopt;
  ControlEnvelope out;
  out.messages.reserve(messages->size());
  for (const Json& item : *messages) {
    auto message = read_control_message(item);
    if (!message) return std::nullopt;
    out.messages.push_back(std::move(*message));
  }
  return out;
}

std::optional<HostPresenceResponse> host_presence_response_from_json(const Json& value) {
  FieldReader r(value, kPresenceKeys);
  HostPresenceResponse out;
  out.artifacts_verified = r.boolean(0);
  out.zodud_verified = r.boolean_or(1, false);
  if (!r.ok()) return std::nullopt;
  return out;
}

std::optional<P2PHostSettings> p2p_host_settings_from_json(const Json& value) {
  FieldReader r(value, kSettingsKeys);
  P2PHostSettings out;
  out.control_cursor = r.optional_u64(0);
  if (!r.ok()) return std::nullopt;
  return out;
}

}  // namespace

std::optional<ControlMessage> read_control_message(const Json& value) {
  enum Field : std::size_t {
    message_id,
    sequence,
    message_type,
    payload,
    expires_at,
    session_id,
    generation
  };
  FieldReader r(value, kMessageKeys);
  ControlMessage out;
  out.message_id = r.text(message_id);
  out.sequence = r.u64(sequence);
  out.message_type = r.text(message_type);
  if (const Json* p = r.value(payload)) out.payload = *p;
  out.expires_at = r.text(expires_at);
  out.session_id = r.optional_text(session_id);
  out.generation = r.optional_u32(generation);
  if (!r.ok()) return std::nullopt;
  return out;
}

std::optional<ControlEnvelope> read_control_envelope(std::string_view text) {
  // The envelope (1), its message list (2) and each message (3) are records: a key given twice
  // makes them unreadable. Deeper values are payloads, kept for their handlers as a JSON reader
  // keeps them: the last of a repeated key stands.
  auto document = core::parse_strict_json(text, [](std::size_t depth) {
    return depth <= 3 ? core::RepeatedMember::poisoned : core::RepeatedMember::last_wins;
  });
  if (!document) return std::nullopt;
  return control_envelope_from_json(document->value);
}

std::optional<HostPresenceResponse> read_host_presence_response(std::string_view text) {
  return core::read_strict(text, host_presence_response_from_json);
}

std::optional<P2PHostSettings> read_p2p_host_settings(std::string_view text) {
  return core::read_strict(text, p2p_host_settings_from_json);
}

std::string write_p2p_host_settings(const P2PHostSettings& settings) {
  core::OrderedJson j = core::OrderedJson::object();
  if (settings.control_cursor) j["controlCursor"] = *settings.control_cursor;
  return j.dump(2);
}

bool is_urgent_control_kind(std::string_view kind) {
  return std::ranges::find(kUrgentKinds, kind) != kUrgentKinds.end();
}

bool coop_entries_equal(std::span<const CoopFileEntry> a, std::span<const CoopFileEntry> b) {
  // Callers compare the lengths first; a mismatch here answers false rather than reading past
  // the shorter list.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].size != b[i].size) return false;
    if (a[i].relative_path != b[i].relative_path) return false;
    if (a[i].digest != b[i].digest) return false;
  }
  return true;
}

}  // namespace ql::coop
