// The signed artifact manifest of a release channel, asked of the official backend and proven
// genuine before anyone uses it: GET /launcher/v1/zodud-manifests/<channel>/windows-x86_64
// (with the bearer token unless the channel is "stable"), the envelope's signature, the payload
// rules, its validity window and the rollback sequence. Verified manifests are kept per channel
// for less than 300 seconds.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "backend/clients.hpp"
#include "config/settings.hpp"
#include "platform/clock.hpp"
#include "runtime/runtime_state.hpp"
#include "runtime/signed_manifest.hpp"

namespace ql::runtime {

inline constexpr std::string_view kManifestNotFetched = "Couldn't fetch the signed Zodud manifest.";
inline constexpr std::string_view kNoSignedManifest = "No signed Zodud manifest is available.";

// Where the manifest comes from and where its verified copies and sequence are kept.
struct SignedManifestSource {
  backend::BackendClients* clients = nullptr;
  const config::Settings* settings = nullptr;
  RuntimeState* state = nullptr;
  const platform::Clock* clock = nullptr;
};

// Always asks the backend, then verifies and stores the sequence.
[[nodiscard]] std::expected<ZodudPayload, std::string> fetch_signed_manifest(
    const SignedManifestSource& source, std::string_view channel, std::string_view access_token);

// The channel's verified manifest: the cached copy while it is fresh and within its window,
// else a new fetch.
[[nodiscard]] std::expected<ZodudPayload, std::string> signed_manifest_for_channel(
    const SignedManifestSource& source, std::string_view channel, std::string_view access_token);

}  // namespace ql::runtime
