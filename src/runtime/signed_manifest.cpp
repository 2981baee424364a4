/*
 * Turns JSON texts into typed manifest records and writes the rollback record back to text. Each
 * reader parses strictly, pulls the fields through a RecordReader and looks at its verdict once at
 * the end, so a record comes out whole or not at all. The payload reader also bounds the nesting
 * before it builds anything. Signatures, dates and versions are not judged here; those fields
 * leave as plain text or numbers.
 */
#include "runtime/signed_manifest.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/record_reader.hpp"

namespace ql::runtime {

namespace {

using core::RecordReader;

// Depth of the deepest array or object nesting of `value` (a scalar is 0), counted without
// recursion.
std::size_t json_depth(const Json& value) {
  // An explicit stack of pointers into `value` replaces the call stack, so deep input cannot
  // exhaust it. An empty object counts 1 and {"a": [1]} counts 2.
  std::size_t deepest = 0;
  std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 0}};
  while (!pending.empty()) {
    const auto [v, depth] = pending.back();
    pending.pop_back();
    if (!v->is_structured()) continue;
    deepest = std::max(deepest, depth + 1);
    for (const Json& child : *v) pending.emplace_back(&child, depth + 1);
  }
  return deepest;
}

std::optional<ZodudArtifact> artifact_from_json(const Json& value) {
  RecordReader r(value);
  ZodudArtifact out;
  out.name = r.text("name");
  out.role = r.text("role");
  out.size = r.u64("size");
  out.sha256 = r.text("sha256");
  out.required = r.boolean("required");
  // Absent regions leave the default empty array. One element that is not an object fails the
  // whole artifact.
  if (const Json* regions = r.optional_array("protected_regions")) {
    for (const Json& region : *regions) {
      if (!region.is_object()) r.fail("invalid protected region");
    }
    out.protected_regions = *regions;
  }
  if (!r.ok()) return std::nullopt;
  return out;
}

std::optional<ZodudPayload> payload_from_json(const Json& value) {
  RecordReader r(value);
  ZodudPayload out;
  out.schema = r.u32("schema");
  out.manifest_id = r.text("manifestId");
  out.sequence = r.u64("sequence");
  out.channel = r.text("channel");
  out.platform = r.text("platform");
  out.target_changelist = r.u32("targetChangelist");
  out.minimum_launcher_version = r.text("minimumLauncherVersion");
  out.issued_at = r.text("issuedAt");
  out.expires_at = r.text("expiresAt");
  if (const Json* artifacts = r.array("artifacts")) {
    for (const Json& entry : *artifacts) {
      auto artifact = artifact_from_json(entry);
      // One unreadable artifact makes the whole payload unreadable, so a caller does not get a
      // shortened list.
      if (!artifact) {
        r.fail("invalid artifact");
        break;
      }
      out.artifacts.push_back(std::move(*artifact));
    }
  }
  if (const Json* policy = r.object("executableMemoryPolicy"))
    out.executable_memory_policy = *policy;
  if (!r.ok()) return std::nullopt;
  return out;
}

}  // namespace

std::optional<ZodudEnvelope> read_zodud_envelope(std::string_view body) {
  auto document = backend::parse_strict_json(body);
  if (!document) return std::nullopt;
  RecordReader r(document->value);
  ZodudEnvelope out;
  out.schema = r.u32("schema");
  out.key_id = r.text("keyId");
  out.payload_base64 = r.text("payloadBase64");
  out.signature = r.text("signature");
  if (!r.ok()) return std::nullopt;
  return out;
}

std::optional<ZodudPayload> read_zodud_payload(std::string_view bytes) {
  auto document = backend::parse_strict_json(bytes);
  // A depth of exactly 128 is still accepted; 129 is refused.
  if (!document || json_depth(document->value) > kMaxPayloadDepth) return std::nullopt;
  return payload_from_json(document->value);
}

// None means the text was unreadable, which is distinct from a stored sequence of 0.
std::optional<std::uint64_t> read_rollback_state(std::string_view text) {
  auto document = backend::parse_strict_json(text);
  if (!document) return std::nullopt;
  RecordReader r(document->value);
  const std::uint64_t maximum = r.u64("maximumManifestSequence");
  if (!r.ok()) return std::nullopt;
  return maximum;
}

std::string write_rollback_state(std::uint64_t maximum_sequence) {
  // Doubled braces are fmt's escape for literal ones. The key must stay the same as the one
  // read_rollback_state asks for.
  return fmt::format("{{\n  \"maximumManifestSequence\": {}\n}}", maximum_sequence);
}

}  // namespace ql::runtime
