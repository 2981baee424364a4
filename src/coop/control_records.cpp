#include "coop/control_records.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>

#include "core/record_reader.hpp"

namespace ql::coop {

namespace {

using core::Json;

constexpr std::array<std::string_view, 1> kEnvelopeKeys{"messages"};
constexpr std::array<std::string_view, 7> kMessageKeys{
    "messageId", "sequence", "messageType", "payload", "expiresAt", "sessionId", "generation"};
constexpr std::array<std::string_view, 2> kPresenceKeys{"artifactsVerified", "zodudVerified"};
constexpr std::array<std::string_view, 1> kSettingsKeys{"controlCursor"};

// Every record of the control channel may also be given as the array of its values in key
// order; values left out at the end are absent, and an optional member that is null is absent.
constexpr core::RecordForm control_record_form(std::span<const std::string_view> keys) {
  return {.positional = {.keys = keys}, .null = core::NullMeans::absent};
}

constexpr std::array<std::string_view, 5> kUrgentKinds{
    "FENCE_NOW", "RETURN_TO_CINDERMOOR", "REALM_SESSION_LEAVE", "HOST_OFFER_CANCELLED",
    "DEDICATED_FALLBACK_READY"};

std::optional<ControlEnvelope> control_envelope_from_json(const Json& value) {
  core::RecordReader r(value, control_record_form(kEnvelopeKeys));
  const Json* messages = r.array("messages");
  if (!r.ok()) return std::nullopt;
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
  core::RecordReader r(value, control_record_form(kPresenceKeys));
  HostPresenceResponse out;
  out.artifacts_verified = r.boolean("artifactsVerified");
  out.zodud_verified = r.boolean_or("zodudVerified", false, core::NullMeans::invalid);
  if (!r.ok()) return std::nullopt;
  return out;
}

std::optional<P2PHostSettings> p2p_host_settings_from_json(const Json& value) {
  core::RecordReader r(value, control_record_form(kSettingsKeys));
  P2PHostSettings out;
  out.control_cursor = r.optional_u64("controlCursor");
  if (!r.ok()) return std::nullopt;
  return out;
}

}  // namespace

std::optional<ControlMessage> read_control_message(const Json& value) {
  core::RecordReader r(value, control_record_form(kMessageKeys));
  ControlMessage out;
  out.message_id = r.text("messageId");
  out.sequence = r.u64("sequence");
  out.message_type = r.text("messageType");
  if (const Json* p = r.value("payload")) out.payload = *p;
  out.expires_at = r.text("expiresAt");
  out.session_id = r.optional_text("sessionId");
  out.generation = r.optional_u32("generation");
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
