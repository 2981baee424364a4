/*
 * Turns the body of a manifest answer into a payload that may be used, or into one sentence of
 * refusal. The envelope is read first, then its key, payload and signature are decoded, and only
 * after the signature holds are the payload bytes parsed and compared with what the launcher
 * expects. accept_signed_manifest runs all of that before it touches the rollback store, the only
 * lasting state involved.
 */
#include "runtime/manifest_verification.hpp"

#include <algorithm>

#include "core/base64.hpp"
#include "runtime/ed25519.hpp"
#include "runtime/semantic_version.hpp"

namespace ql::runtime {

namespace {

// Only the length in bytes is compared; the characters of the id are not examined.
constexpr std::size_t kManifestIdLength = 36;

// Channel, platform and game build must match exactly, while the launcher version only has to meet
// a minimum. An empty artifact list fails, and 128 entries is the most that passes.
bool payload_fits(const ZodudPayload& p, const ManifestExpectations& expect) {
  return p.schema == 1 && p.sequence >= 1 && p.channel == expect.channel &&
         p.platform == kRuntimePlatform && p.target_changelist == kSupportedGameBuild &&
         meets_minimum_version(expect.launcher_version, p.minimum_launcher_version) &&
         p.manifest_id.size() == kManifestIdLength && !p.artifacts.empty() &&
         p.artifacts.size() <= kMaxArtifacts;
}

}  // namespace

std::expected<ZodudPayload, std::string> verify_signed_manifest(
    std::string_view body, ManifestKeyRing key_ring, const ManifestExpectations& expect) {
  const auto envelope = read_zodud_envelope(body);
  if (!envelope) return std::unexpected("The Zodud manifest envelope was malformed.");

  const auto entry = std::find_if(key_ring.begin(), key_ring.end(),
                                  [&](const auto& key) { return key.id == envelope->key_id; });
  // An envelope schema other than 1 gets the same sentence as an unknown key id.
  if (entry == key_ring.end() || envelope->schema != 1) {
    return std::unexpected("Unknown Zodud manifest signing key.");
  }
  const auto payload = core::decode_base64(envelope->payload_base64);
  if (!payload) return std::unexpected("Invalid Zodud manifest encoding.");
  // The limit applies to the decoded bytes: 262144 passes, 262145 doesn't.
  if (payload->empty() || payload->size() > kMaxPayloadBytes) {
    return std::unexpected("Zodud manifest is outside its size limit.");
  }
  const auto key_bytes = core::decode_base64(entry->public_key);
  if (!key_bytes) return std::unexpected("Invalid Zodud public key.");
  if (key_bytes->size() != Ed25519Key::kKeySize) {
    return std::unexpected("Invalid Zodud public key size.");
  }
  const auto signature = core::decode_base64(envelope->signature);
  if (!signature) return std::unexpected("Invalid Zodud signature.");
  if (signature->size() != Ed25519Key::kSignatureSize) {
    return std::unexpected("Invalid Zodud signature size.");
  }
  const auto key = Ed25519Key::from_bytes(*key_bytes);
  if (!key) return std::unexpected("Invalid Zodud public key.");
  // Verifies the decoded bytes, not their base64 text. The same buffer is parsed below, so what
  // was signed is exactly what is read.
  if (!key->verify(*payload, *signature)) {
    return std::unexpected("Zodud manifest signature verification failed.");
  }

  // A view into payload, not a copy, so payload must stay alive and unchanged while it is parsed.
  const std::string_view payload_text(reinterpret_cast<const char*>(payload->data()),
                                      payload->size());
  auto manifest = read_zodud_payload(payload_text);
  if (!manifest) return std::unexpected("Invalid Zodud manifest payload.");
  if (!payload_fits(*manifest, expect)) {
    return std::unexpected("Zodud manifest does not match this launcher runtime.");
  }
  // A value here is the refusal sentence; an empty result means the window holds.
  if (auto refused = check_manifest_window(manifest->issued_at, manifest->expires_at, expect.now)) {
    return std::unexpected(std::move(*refused));
  }
  return std::move(*manifest);
}

std::expected<ZodudPayload, std::string> accept_signed_manifest(std::string_view body,
                                                                ManifestKeyRing key_ring,
                                                                const ManifestExpectations& expect,
                                                                RollbackStore& rollback) {
  auto payload = verify_signed_manifest(body, key_ring, expect);
  if (!payload) return payload;
  // This must stay last. Storing the sequence earlier would let a manifest that is then refused
  // raise the maximum and shut out valid ones with lower sequences.
  if (auto stored = rollback.accept(payload->sequence); !stored) {
    return std::unexpected(std::move(stored.error()));
  }
  return payload;
}

}  // namespace ql::runtime
