// The signed artifact manifest's records: the envelope the backend answers, the signed payload
// inside it with its artifacts, and the stored rollback state (the highest sequence accepted).
// Readers ignore keys they do not know; a known key twice, a missing required key or a value of
// the wrong type make the record unreadable (none).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/strict_json.hpp"

namespace ql::runtime {

using Json = backend::Json;

struct ZodudEnvelope {
  std::uint32_t schema = 0;
  std::string key_id;
  std::string payload_base64;
  std::string signature;
};

struct ZodudArtifact {
  std::string name;
  std::string role;
  std::uint64_t size = 0;
  std::string sha256;
  bool required = false;
  // Carried as they come: an array of objects (empty when absent).
  Json protected_regions = Json::array();

  bool operator==(const ZodudArtifact&) const = default;
};

struct ZodudPayload {
  std::uint32_t schema = 0;
  std::string manifest_id;
  std::uint64_t sequence = 0;
  std::string channel;
  std::string platform;
  std::uint32_t target_changelist = 0;
  std::string minimum_launcher_version;
  // RFC 3339 date-times, kept as text.
  std::string issued_at;
  std::string expires_at;
  std::vector<ZodudArtifact> artifacts;
  // Carried as it comes (an object).
  Json executable_memory_policy = Json::object();

  bool operator==(const ZodudPayload&) const = default;
};

// The deepest nesting a payload may have.
inline constexpr std::size_t kMaxPayloadDepth = 128;

std::optional<ZodudEnvelope> read_zodud_envelope(std::string_view body);
std::optional<ZodudPayload> read_zodud_payload(std::string_view bytes);
// The stored maximum sequence of guard-rollback.json's text.
std::optional<std::uint64_t> read_rollback_state(std::string_view text);
// "{\n  \"maximumManifestSequence\": <n>\n}" (no line feed at the end).
std::string write_rollback_state(std::uint64_t maximum_sequence);

}  // namespace ql::runtime
