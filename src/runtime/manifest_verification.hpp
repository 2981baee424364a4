// Proving a signed artifact manifest genuine and meant for this launcher: the envelope's key id
// picks a key of the built-in key ring, the Ed25519 signature covers exactly the decoded payload
// bytes, and the payload names this channel, platform and game build, a minimum launcher version
// this launcher meets, and a validity window that holds now. Every refusal is one sentence.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "config/settings.hpp"
#include "runtime/manifest_window.hpp"
#include "runtime/rollback_store.hpp"
#include "runtime/signed_manifest.hpp"

namespace ql::runtime {

inline constexpr std::uint32_t kSupportedGameBuild = 647472;
inline constexpr char kRuntimePlatform[] = "windows-x86_64";
// The largest decoded payload that is parsed.
inline constexpr std::size_t kMaxPayloadBytes = 262144;
inline constexpr std::size_t kMaxArtifacts = 128;

using ManifestKeyRing = std::span<const config::RuntimeSettings::ManifestKey>;

struct ManifestExpectations {
  // The channel that was asked for; the payload must name it byte for byte.
  std::string_view channel;
  // This launcher's version, held against the payload's minimum.
  std::string_view launcher_version;
  UtcTime now;
};

// The checks from the answer body to the validity window (the rollback sequence is the
// RollbackStore's).
[[nodiscard]] std::expected<ZodudPayload, std::string> verify_signed_manifest(
    std::string_view body, ManifestKeyRing key_ring, const ManifestExpectations& expect);

// verify_signed_manifest, then the rollback sequence: a payload whose sequence is below the
// stored maximum, or cannot be stored, is not used.
[[nodiscard]] std::expected<ZodudPayload, std::string> accept_signed_manifest(
    std::string_view body, ManifestKeyRing key_ring, const ManifestExpectations& expect,
    RollbackStore& rollback);

}  // namespace ql::runtime
