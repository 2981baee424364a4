// The official backend's answers to the host and join bootstrap requests of a co-op session, the
// session description that both carry flattened into their top level, and the check of a host
// answer's bindings (its session kind and limits) before a hosted session starts.
//
// Reading is strict: one JSON object with nothing but blanks after it; a key the record names
// may stand once and must have the record's type; a key it does not name is skipped, however
// often it stands and whatever its value. Integers are JSON integers within their width (no
// fraction, no exponent, no sign: "-0" is refused too). Null reads as absent only for the fields
// held here as optional; anywhere else it is a value of the wrong type. A reading failure has no
// text: the request answers it with its own sentence.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/strict_json.hpp"

namespace ql::coop {

inline constexpr std::string_view kHostBootstrapBindingsInvalid =
    "The host bootstrap bindings are invalid.";

// The expected hashes of the player-host runtime files, as the backend wrote them.
struct ArtifactHashes {
  std::string game_exe;              // "gameExe"
  std::string internal_server;       // "internalServer"
  std::string winmm_proxy;           // "winmmProxy"
  std::string transport_module;      // "transportModule"
  std::string transport_runtime;     // "transportRuntime"
  std::string admission_public_key;  // "admissionPublicKey"
  bool operator==(const ArtifactHashes&) const = default;
};

// The digests of the six player-host runtime files at `paths`, given in ArtifactHashes' order;
// the first file that cannot be hashed gives its failure.
[[nodiscard]] std::expected<ArtifactHashes, std::string> hash_artifacts(
    const std::array<std::filesystem::path, 6>& paths,
    const std::function<std::expected<std::string, std::string>(const std::filesystem::path&)>&
        hash);

// One co-op session as the backend describes it to the host and to a joining player.
struct CoopSessionDescriptor {
  std::string key_id;
  std::string session_id;
  std::string party_id;
  std::uint64_t party_revision = 0;
  std::string hunt_definition_id;
  std::string zodud_completion_mode;
  // Never 0 for a session that starts; reading accepts 0 and the session start refuses it.
  std::uint32_t generation = 0;
  std::uint32_t build = 0;
  std::uint16_t bridge_protocol = 0;
  std::uint16_t virtual_port = 0;
  std::string host_peer_id;
  std::string bridge_instance_id;
  std::string metadata_nonce;
  bool force_relay = false;
  ArtifactHashes artifacts;
  bool evidence_collection = true;
  // Exactly "ICE" selects the ICE transport; any other text the Steam one.
  std::string coop_transport = "STEAM_EXPERIMENTAL";
  // "HUNT" or "REALM_HUB" for a session this PC hosts; read as any text.
  std::string session_kind = "HUNT";
  std::optional<std::string> hub_kind;
  std::optional<std::string> hub_room_id;
  std::optional<std::uint32_t> max_players;
  bool host_participates = true;
  bool host_local_client = true;
  std::optional<std::string> realm_id;
  bool operator==(const CoopSessionDescriptor&) const = default;
};

// The answer to the host bootstrap request.
struct HostBootstrap {
  std::string capability;   // empty when the answer has none
  std::string host_ticket;  // empty when the answer has none
  std::string backend_url;
  std::uint16_t server_udp_port = 0;
  std::uint64_t maximum_peers = 0;
  std::string matchmaker_hunt_id;
  std::string map_path;
  std::string behemoth_path;
  std::string expected_players;
  std::optional<std::string> game_mode_path;
  CoopSessionDescriptor descriptor;
  bool operator==(const HostBootstrap&) const = default;
};

// The answer to the join bootstrap request.
struct JoinBootstrap {
  std::string ticket;
  // The Steam transport's lobby, as text; checked by the Steam join, unused by the ICE join.
  std::string lobby_id;
  CoopSessionDescriptor descriptor;
  bool operator==(const JoinBootstrap&) const = default;
};

// Readers of an answer body; none when it does not read.
std::optional<HostBootstrap> read_host_bootstrap(std::string_view body);
std::optional<JoinBootstrap> read_join_bootstrap(std::string_view body);

// The descriptor's 24 keys from the top-level object of a bootstrap answer (strictly parsed, a
// repeated member poisoned); every other member is passed over. None when it does not read.
std::optional<CoopSessionDescriptor> read_coop_session_descriptor(const core::Json& answer);

// The "artifacts" value: an object holding the six hashes as texts under their keys (other keys
// skipped), or an array of exactly six texts in the order of ArtifactHashes.
std::optional<ArtifactHashes> read_artifact_hashes(const core::Json& value);

enum class SessionRole { hunt, hub };

// What a host answer that passed check_bootstrap_bindings binds the hosted session to.
struct BootstrapBindings {
  SessionRole role = SessionRole::hunt;
  // The peers the session admits: 1 to 4 for a hunt, 1 to 64 for a realm hub.
  std::uint32_t peer_limit = 0;
  // A realm hub's player limit (maxPlayers when given, else the peer limit); none for a hunt.
  std::optional<std::uint32_t> player_limit;
  // Whether the host's own game client takes part (always for a realm hub).
  bool host_plays = false;
  // A realm hub on the training map.
  bool training_map = false;
  bool operator==(const BootstrapBindings&) const = default;
};

// The bindings of a host answer, or kHostBootstrapBindingsInvalid. Whether the answer's session
// id is the one asked for is the caller's check.
[[nodiscard]] std::expected<BootstrapBindings, std::string> check_bootstrap_bindings(
    const HostBootstrap& host);

}  // namespace ql::coop
