// The approval a server gives before the game may start: its supported game build, for a local
// server its published runtime release, and the game session itself, which hands out the one-time
// exchange code the game signs in with. None of the requests is repeated, also not after a 401
// or 403: the caller holds a token it refreshed moments before. The exchange code is only ever
// held in memory; nothing here logs it or writes it to a file.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/clients.hpp"
#include "backend/http_client.hpp"
#include "backend/target.hpp"
#include "config/settings.hpp"
#include "config/version.hpp"

namespace ql::launch {

// The player's sentences, and the two bare codes the web UI acts on itself.
inline constexpr std::string_view kCantReachOfficialGameServer =
    "Couldn't reach the Velmora Games game server.";
inline constexpr std::string_view kCantReachThisServer = "Couldn't reach this server.";
inline constexpr std::string_view kSupportedBuildUnreadable =
    "Couldn't read the supported game build.";
inline constexpr std::string_view kInvalidBuildResponse =
    "The game server returned an invalid build response.";
inline constexpr std::string_view kInvalidRuntimeChannel = "Invalid runtime channel.";
inline constexpr std::string_view kRuntimeReleaseUnreadable =
    "Couldn't read this server's runtime release.";
inline constexpr std::string_view kInvalidRuntimeRelease =
    "This server returned an invalid runtime release.";
inline constexpr std::string_view kGameSessionRefused = "Couldn't request a game session.";
inline constexpr std::string_view kInvalidLaunchResponse =
    "The game server returned an invalid launch response.";
inline constexpr std::string_view kRealmBanned = "You cannot join this realm.";
inline constexpr std::string_view kRealmOffline = "The realm host is offline.";
inline constexpr std::string_view kRealmsDisabled = "Realms are not available on this server.";
inline constexpr std::string_view kRealmInviteRequired =
    "This realm is invite-only. Ask its host to approve you, or use an invite code.";
inline constexpr std::string_view kRealmOwnerChanged = "REALM_OWNER_CHANGED";
inline constexpr std::string_view kRealmJoinRequested = "REALM_JOIN_REQUESTED";

// "This server has not published a runtime release for the <channel> channel, so it cannot
// approve Play."
std::string no_runtime_release(std::string_view channel);

struct RuntimeArtifact {
  std::string name;  // a runtime binary's file name or a co-op file's relative path
  std::string sha256;
  bool operator==(const RuntimeArtifact&) const = default;
};

struct GameSessionRealm {
  std::string name;
  std::optional<std::string> known_host_key;  // omitted from the body when none
  bool operator==(const GameSessionRealm&) const = default;
};

struct GameSessionLauncher {
  std::string version{config::kVersion};
  std::string sha256;
  bool operator==(const GameSessionLauncher&) const = default;
};

struct GameSessionRequest {
  std::uint32_t build_changelist = 0;
  std::string executable_sha256;
  std::string runtime_channel;
  std::string runtime_manifest_version;
  std::vector<RuntimeArtifact> runtime_artifacts;
  std::optional<GameSessionRealm> realm;        // a realm with a name only
  std::optional<GameSessionLauncher> launcher;  // never for a local server
  bool operator==(const GameSessionRequest&) const = default;
};

// The request body, keys in the order buildChangelist, executableSha256, runtimeChannel,
// runtimeManifestVersion, runtimeArtifacts, realm, launcher (the last two only when present).
std::string write_game_session_request(const GameSessionRequest& request);

// The answers' records, read strictly: exact keys, other keys skipped, a repeated key, a value of
// another type or a missing key refuses the body; the positional form (an array holding the one
// value) is accepted; only white space may surround the value.
std::optional<std::uint32_t> read_server_status(std::string_view body);
std::optional<std::string> read_game_session_response(std::string_view body);

// A runtime release version: at most 64 bytes; three non-empty runs of ASCII digits joined by
// "."; then, after the first "-" or "+", a non-empty suffix of ASCII letters, digits, "-" and ".".
bool parse_runtime_release_version(std::string_view version);

// GET <base>/launcher/v1/status without a token: the server's supportedBuildChangelist.
[[nodiscard]] std::expected<std::uint32_t, std::string> fetch_supported_build(
    const backend::BackendClient& client, const backend::BackendTarget& target,
    const config::BackendSettings& settings);

// GET <base>/launcher/v1/runtime/<channel>/windows-x86_64 with the bearer token: the version of
// the server's published release. Nothing is sent for a channel other than dev, beta or stable.
[[nodiscard]] std::expected<std::string, std::string> fetch_server_runtime_release(
    backend::BackendClients& clients, const config::BackendSettings& settings,
    const backend::BackendTarget& target, std::string_view channel, std::string_view access_token);

// POST <base>/launcher/v1/game-sessions with the bearer token: the exchange code, or a sentence or
// bare code (map_game_session_error).
[[nodiscard]] std::expected<std::string, std::string> request_game_session(
    const backend::BackendClient& client, const backend::BackendTarget& target,
    const config::BackendSettings& settings, std::string_view access_token,
    const GameSessionRequest& request);

// The answer to a refused game-session request: the deactivation sentence, a realm refusal of
// the table (or a REALM* code's own message), else the backend error table with the fallback
// "Couldn't request a game session." and the server status.
std::string map_game_session_error(const backend::Response& answer);

}  // namespace ql::launch
