// A co-op session's transport configuration from the official backend, its safety check and the
// lines it gives to the session's one-use files, and the report of the session's local bridge
// route back to the backend.
//
// Every request goes to the official backend, whatever server the player has selected:
// <official address>/launcher/v1/p2p/hunts/<session id>/<endpoint>, a POST with a JSON body and
// the official server's bearer token. The session id is one path segment: letters, digits, "-"
// and "_" pass unchanged (the ids the backend hands out), every other byte is percent-encoded,
// so no id can reach another path, add a query or a fragment.
//
// The TURN credential and the peers' transport keys are secrets: they appear only in the secret
// block, which goes to transport.secret, never into a log line or a failure sentence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "backend/official_backend.hpp"
#include "backend/response.hpp"
#include "coop/session/storage.hpp"
#include "coop/transport_records.hpp"
#include "core/strict_json.hpp"
#include "logs/session_log_state.hpp"

namespace ql::coop {

inline constexpr std::string_view kTransportConfigUnreachable =
    "Couldn't request the co-op transport configuration.";
inline constexpr std::string_view kTransportConfigRefused =
    "The co-op transport configuration was refused.";
inline constexpr std::string_view kTransportConfigInvalid =
    "The backend returned an invalid co-op transport configuration.";
inline constexpr std::string_view kTransportConfigOtherGeneration =
    "The co-op transport configuration belongs to another hunt generation.";
inline constexpr std::string_view kTransportConfigUnsafe =
    "The backend returned an unsafe co-op transport configuration.";
inline constexpr std::string_view kBridgeRouteUnpublished =
    "Couldn't publish the local bridge route.";
inline constexpr std::string_view kBridgeRouteRejected = "The local bridge route was rejected.";

inline constexpr std::string_view kTransportConfigEndpoint = "/transport-config";
inline constexpr std::string_view kRouteReadyEndpoint = "/route-ready";

// The full address of a co-op session endpoint: the official backend's address,
// "/launcher/v1/p2p/hunts/", the session id as one path segment, then `endpoint` (beginning "/").
std::string hunt_endpoint_url(const backend::OfficialBackend& app, std::string_view session_id,
                              std::string_view endpoint);

// The local route of a joined session, or of a hosted session whose host plays.
struct BridgeRoute {
  std::uint32_t generation = 0;
  std::string bridge_instance_id;
  std::string local_host = "127.0.0.1";
  std::uint16_t local_port = 0;
  bool operator==(const BridgeRoute&) const = default;
};

// {"generation", "bridgeInstanceId", "localHost", "localPort"}, in this order.
core::OrderedJson write_bridge_route(const BridgeRoute& route);

// One request each: a POST of the JSON `body` to the address with the bearer `access_token` on
// the official client. The answer whatever its status; the client's build sentence, or the
// request's own sentence when no answer arrived. Nothing is repeated.
using HuntAnswer = std::expected<backend::Response, std::string>;
[[nodiscard]] HuntAnswer send_transport_config_request(const backend::OfficialBackend& app,
                                                       std::string_view url,
                                                       std::string_view access_token,
                                                       const core::OrderedJson& body);
[[nodiscard]] HuntAnswer send_route_ready(const backend::OfficialBackend& app, std::string_view url,
                                          std::string_view access_token,
                                          const core::OrderedJson& body);
// The route-ready report of the session, its address built here.
[[nodiscard]] HuntAnswer send_host_route_ready(const backend::OfficialBackend& app,
                                               std::string_view session_id,
                                               std::string_view access_token,
                                               const core::OrderedJson& body);

// The session's transport configuration for `generation`, with the official server's token; after
// a 401 or 403 the cached token is dropped, the session renewed once and the request sent once
// more, and that answer stands. The failure is the token or renewal sentence, or one of the
// transport configuration sentences above (an error answer through the backend's error table
// with kTransportConfigRefused as its fallback).
[[nodiscard]] std::expected<TransportConfig, std::string> fetch_transport_config(
    const backend::OfficialBackend& app, std::string_view session_id, std::uint32_t generation);

// The relay grant's expiry when the configuration grants relaying and names one; none otherwise.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> fetch_relay_grant_expiry(
    const backend::OfficialBackend& app, std::string_view session_id, std::uint32_t generation);

// For whom a configuration is checked and rendered.
enum class TransportSecretsRole {
  join,                   // exactly one peer, the host; peer lines
  hunt_host_playing,      // at most 3 peers, not the local account; peer lines
  hunt_host_not_playing,  // at most 4 peers, not the local account; peer lines
  realm_hub_host,         // peers not checked; no peer lines
};

// The rendered configuration: the block of bridge.conf (ICE servers, who this PC is and, for a
// join, the host) and the block of transport.secret (TURN credential and peers' keys), each a run
// of "key=value" lines ending with a line feed. The counts are for the session log.
struct TransportSecrets {
  std::string bridge_block;
  std::string secret_block;
  std::size_t stun_urls = 0;
  std::size_t turn_urls = 0;
  bool turn_credential = false;
  std::size_t peer_lines = 0;
  bool operator==(const TransportSecrets&) const = default;
};

// Checks that every text of the configuration is safe for the transport module's files and that
// its peers suit the role, the host peer id being exactly `expected_host_peer_id`; then renders
// both blocks. Any failed check gives kTransportConfigUnsafe and nothing is rendered.
[[nodiscard]] std::expected<TransportSecrets, std::string> render_transport_secrets(
    const TransportConfig& config, TransportSecretsRole role,
    std::string_view expected_host_peer_id);

// Writes the secret block to the new file transport.secret in the session folder (never over an
// existing file) and notes in the session log, by counts only, what the configuration gave:
// "TRANSPORT_CONFIG_READY stunUrls=<n> turnUrls=<n> turnCredential=<0|1> peers=<n>". The path of
// the file, or the one-use file's sentence (nothing is logged then).
[[nodiscard]] std::expected<std::filesystem::path, std::string> write_transport_secret_file(
    const std::filesystem::path& session_folder, const TransportSecrets& secrets,
    logs::SessionLogState& log_state, const PlayerHostLog& log);

// The route-ready report of a joined session: token, renewal after a 401 or 403 and resend as
// for fetch_transport_config; any 2xx answer is success, its body unread; an error answer goes
// through the backend's error table with kBridgeRouteRejected as its fallback.
[[nodiscard]] std::expected<void, std::string> register_bridge_route(
    const backend::OfficialBackend& app, std::string_view session_id, const BridgeRoute& route);

// The route-ready report of a hosted session (and of a Steam join), sent with the caller's token.
// After a 401 (only a 401) the session is renewed, the new token replaces `access_token` (the
// caller goes on with it) and the report is sent once more; the cached token is not dropped.
[[nodiscard]] std::expected<void, std::string> publish_host_bridge_route(
    const backend::OfficialBackend& app, std::string& access_token, std::string_view session_id,
    const BridgeRoute& route);

}  // namespace ql::coop
