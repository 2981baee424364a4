/*
 * Gets a channel's manifest from the official backend and hands the answer to verification, either
 * directly or through the per-channel cache. Transport and status failures become messages before
 * the body is looked at, and the verification works against the rollback state held in the shared
 * RuntimeState. The pointers in the source are used without checks, so the caller must set them.
 */
#include "runtime/signed_manifest_fetch.hpp"

#include <chrono>

#include "backend/calls.hpp"
#include "config/version.hpp"
#include "runtime/manifest_verification.hpp"

namespace ql::runtime {

std::expected<ZodudPayload, std::string> fetch_signed_manifest(const SignedManifestSource& source,
                                                               std::string_view channel,
                                                               std::string_view access_token) {
  auto client = backend::get_official_client(*source.clients, source.settings->backend);
  if (!client) return std::unexpected(std::move(client.error()));
  backend::Request request = backend::make_request(
      backend::Method::get, source.settings->backend.official_url +
                                "/launcher/v1/zodud-manifests/" + std::string(channel) + "/" +
                                kRuntimePlatform);
  if (channel != "stable") backend::set_bearer(request, access_token);
  const backend::SendResult sent = client->send(request);
  if (!sent) return std::unexpected(std::string(kManifestNotFetched));
  // The backend's own error answer is turned into the message, with kNoSignedManifest passed along
  // for it.
  if (!sent->success()) {
    return std::unexpected(backend::error_from_response(*sent, kNoSignedManifest));
  }
  // A body that was cut short is refused before its signature is considered.
  if (!sent->body_complete) return std::unexpected("The Zodud manifest envelope was malformed.");
  const ManifestExpectations expect{
      .channel = channel,
      .launcher_version = config::kVersion,
      .now = std::chrono::time_point_cast<std::chrono::nanoseconds>(source.clock->now())};
  return accept_signed_manifest(sent->body, source.settings->runtime.manifest_keys, expect,
                                source.state->rollback);
}

std::expected<ZodudPayload, std::string> signed_manifest_for_channel(
    const SignedManifestSource& source, std::string_view channel, std::string_view access_token) {
  // The lookup goes by channel alone; the token matters only when a fetch runs. The lambda borrows
  // `source` and both views, so it must not outlive this call.
  return source.state->signed_manifests.get(channel, [&source, channel, access_token] {
    return fetch_signed_manifest(source, channel, access_token);
  });
}

}  // namespace ql::runtime
