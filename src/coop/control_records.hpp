// The records of the co-op control channel as the launcher reads them: the poll answer with its
// messages, the host presence answer and the stored cursor (p2p-host-settings.json); which
// control kinds stop the addressed session at once; and the comparison of the co-op file lists
// that the co-op switch cache keeps.
//
// Every reader takes a record either as a JSON object with camelCase keys or as a JSON array of
// its values in field order. Unknown keys are skipped; a key given twice, a value of the wrong
// JSON type and a required key that is missing make the record unreadable. In the array form a
// field that may be absent may also be left off the end; a value beyond the last field, or a
// missing required one, makes the record unreadable. A reader answers none for an unreadable
// record and never says why: the caller has its own sentence.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/strict_json.hpp"

namespace ql::coop {

// One message of the control channel.
struct ControlMessage {
  std::string message_id;
  std::uint64_t sequence = 0;
  // The control kind.
  std::string message_type;
  // Any JSON value, as it came, for the handler of the kind.
  core::Json payload;
  // A time stamp, carried.
  std::string expires_at;
  // Absent when the message gives none or null.
  std::optional<std::string> session_id;
  std::optional<std::uint32_t> generation;

  bool operator==(const ControlMessage&) const = default;
};

// The answer of one control poll.
struct ControlEnvelope {
  std::vector<ControlMessage> messages;

  bool operator==(const ControlEnvelope&) const = default;
};

// The answer of the host presence report.
struct HostPresenceResponse {
  bool artifacts_verified = false;
  // Carried for the game-process guard; false when absent.
  bool zodud_verified = false;

  bool operator==(const HostPresenceResponse&) const = default;
};

// The contents of p2p-host-settings.json.
struct P2PHostSettings {
  // The sequence of the last handled control message; none when absent or null.
  std::optional<std::uint64_t> control_cursor;

  bool operator==(const P2PHostSettings&) const = default;
};

// One co-op file of a co-op switch decision.
struct CoopFileEntry {
  // The file's path relative to the game folder.
  std::string relative_path;
  // The file's expected digest, as text.
  std::string digest;
  // The file's size in bytes.
  std::uint64_t size = 0;
};

// A control poll answer (JSON text); none when it or any of its messages is unreadable. Inside a
// payload the last of a repeated key stands.
std::optional<ControlEnvelope> read_control_envelope(std::string_view text);

// One control message from a JSON value.
std::optional<ControlMessage> read_control_message(const core::Json& value);

// A host presence answer (JSON text).
std::optional<HostPresenceResponse> read_host_presence_response(std::string_view text);

// The contents of p2p-host-settings.json (JSON text).
std::optional<P2PHostSettings> read_p2p_host_settings(std::string_view text);

// The contents of p2p-host-settings.json: the object pretty-printed with two-space indentation,
// {"controlCursor": <n>} on three lines without a final line feed, or "{}" without a cursor.
std::string write_p2p_host_settings(const P2PHostSettings& settings);

// True for the control kinds that stop the addressed session at once: "FENCE_NOW",
// "RETURN_TO_CINDERMOOR", "REALM_SESSION_LEAVE", "HOST_OFFER_CANCELLED" and
// "DEDICATED_FALLBACK_READY", compared byte for byte.
bool is_urgent_control_kind(std::string_view kind);

// Whether two co-op file lists hold equal entries at every position (size, then path, then
// digest). Lists of different lengths are not equal.
bool coop_entries_equal(std::span<const CoopFileEntry> a, std::span<const CoopFileEntry> b);

}  // namespace ql::coop
