/*
 * Turns the JSON bodies that start a hosted or joined co-op session into typed records, and hashes
 * the six artifact files into the same shape those records carry. A bootstrap body is parsed
 * strictly, its session descriptor is read first, and the side's own fields are then read from the
 * same JSON object. Field errors gather in a record reader and are tested once at the end, so a
 * record comes back whole or not at all. Parsing settles only form; check_bootstrap_bindings then
 * judges a host record's values and derives its role and limits.
 */
#include "coop/session_records.hpp"

#include <array>
#include <utility>

#include "core/record_reader.hpp"

namespace ql::coop {

std::expected<ArtifactHashes, std::string> hash_artifacts(
    const std::array<std::filesystem::path, 6>& paths,
    const std::function<std::expected<std::string, std::string>(const std::filesystem::path&)>&
        hash) {
  ArtifactHashes hashes;
  // Pairs with paths by position alone: paths[0] fills game_exe and paths[5] fills
  // admission_public_key. Callers must keep this order, since a swapped pair would still hash
  // without an error.
  const std::array<std::string*, 6> digests{
      &hashes.game_exe,         &hashes.internal_server,   &hashes.winmm_proxy,
      &hashes.transport_module, &hashes.transport_runtime, &hashes.admission_public_key};
  for (std::size_t i = 0; i < paths.size(); ++i) {
    auto hashed = hash(paths[i]);
    // The first failure ends the run with the hasher's own error; later files are not hashed and
    // the digests so far are dropped.
    if (!hashed) return std::unexpected(std::move(hashed.error()));
    *digests[i] = std::move(*hashed);
  }
  return hashes;
}

namespace {

using core::Json;

// Session records refuse null wherever the record does not say that null means absent, and
// refuse "-0" like any negative number.
constexpr core::RecordForm kSessionRecordForm{.minus_zero = core::MinusZero::refused};

// The order is part of the accepted format: in the array form, element 0 is read as gameExe and
// element 5 as admissionPublicKey.
constexpr std::array<std::string_view, 6> kArtifactHashKeys{
    "gameExe",         "internalServer",   "winmmProxy",
    "transportModule", "transportRuntime", "admissionPublicKey"};

std::optional<HostBootstrap> host_bootstrap_from_json(const Json& value) {
  auto descriptor = read_coop_session_descriptor(value);
  if (!descriptor) return std::nullopt;
  core::RecordReader r(value, kSessionRecordForm);
  HostBootstrap out;
  // A missing capability or ticket becomes empty text and does not refuse the record, but an
  // explicit null does.
  out.capability = r.optional_text("capability").value_or(std::string());
  out.host_ticket = r.optional_text("hostTicket").value_or(std::string());
  out.backend_url = r.text("backendUrl");
  out.server_udp_port = r.u16("serverUdpPort");
  out.maximum_peers = r.u64("maximumPeers");
  out.matchmaker_hunt_id = r.text("matchmakerHuntId");
  out.map_path = r.text("mapPath");
  out.behemoth_path = r.text("behemothPath");
  out.expected_players = r.text("expectedPlayers");
  out.game_mode_path = r.optional_text("gameModePath", core::NullMeans::absent);
  if (!r.ok()) return std::nullopt;
  out.descriptor = std::move(*descriptor);
  return out;
}

std::optional<JoinBootstrap> join_bootstrap_from_json(const Json& value) {
  auto descriptor = read_coop_session_descriptor(value);
  if (!descriptor) return std::nullopt;
  core::RecordReader r(value, kSessionRecordForm);
  JoinBootstrap out;
  out.ticket = r.text("ticket");
  out.lobby_id = r.text("lobbyId");
  if (!r.ok()) return std::nullopt;
  out.descriptor = std::move(*descriptor);
  return out;
}

bool in_range(std::uint64_t value, std::uint64_t low, std::uint64_t high) {
  return value >= low && value <= high;
}

}  // namespace

std::optional<ArtifactHashes> read_artifact_hashes(const Json& value) {
  // Also given as the array of exactly its six texts, in key order.
  core::RecordForm form = kSessionRecordForm;
  form.positional = {.keys = kArtifactHashKeys, .minimum = kArtifactHashKeys.size()};
  core::RecordReader r(value, form);
  ArtifactHashes out;
  out.game_exe = r.text("gameExe");
  out.internal_server = r.text("internalServer");
  out.winmm_proxy = r.text("winmmProxy");
  out.transport_module = r.text("transportModule");
  out.transport_runtime = r.text("transportRuntime");
  out.admission_public_key = r.text("admissionPublicKey");
  if (!r.ok()) return std::nullopt;
  return out;
}

std::optional<CoopSessionDescriptor> read_coop_session_descriptor(const Json& answer) {
  core::RecordReader r(answer, kSessionRecordForm);
  CoopSessionDescriptor out;
  out.key_id = r.text("keyId");
  out.session_id = r.text("sessionId");
  out.party_id = r.text("partyId");
  out.party_revision = r.u64("partyRevision");
  out.hunt_definition_id = r.text("huntDefinitionId");
  out.zodud_completion_mode = r.text("zodudCompletionMode");
  out.generation = r.u32("generation");
  out.build = r.u32("build");
  out.bridge_protocol = r.u16("bridgeProtocol");
  out.virtual_port = r.u16("virtualPort");
  out.host_peer_id = r.text("hostPeerId");
  out.bridge_instance_id = r.text("bridgeInstanceId");
  out.metadata_nonce = r.text("metadataNonce");
  out.force_relay = r.boolean("forceRelay");
  if (const Json* artifacts = r.value("artifacts")) {
    auto hashes = read_artifact_hashes(*artifacts);
    // Carries the nested failure into this reader, so that the ok() test below refuses the whole
    // descriptor.
    r.require(hashes.has_value());
    if (hashes) out.artifacts = std::move(*hashes);
  }
  out.evidence_collection = r.boolean_or("evidenceCollection", true);
  out.coop_transport = r.optional_text("coopTransport").value_or("STEAM_EXPERIMENTAL");
  // A record without a kind counts as a hunt, and so meets the hunt limits in
  // check_bootstrap_bindings.
  out.session_kind = r.optional_text("sessionKind").value_or("HUNT");
  out.hub_kind = r.optional_text("hubKind", core::NullMeans::absent);
  out.hub_room_id = r.optional_text("hubRoomId", core::NullMeans::absent);
  // Stays empty when absent or null, which lets the hub check tell no limit given from a number.
  out.max_players = r.optional_u32("maxPlayers", core::NullMeans::absent);
  out.host_participates = r.boolean_or("hostParticipates", true);
  out.host_local_client = r.boolean_or("hostLocalClient", true);
  out.realm_id = r.optional_text("realmId", core::NullMeans::absent);
  if (!r.ok()) return std::nullopt;
  return out;
}

std::optional<HostBootstrap> read_host_bootstrap(std::string_view body) {
  return core::read_strict(body, host_bootstrap_from_json);
}

std::optional<JoinBootstrap> read_join_bootstrap(std::string_view body) {
  return core::read_strict(body, join_bootstrap_from_json);
}

// Applies the rules common to both kinds, then those of the session kind. Every refusal gives the
// same message, whichever rule failed.
std::expected<BootstrapBindings, std::string> check_bootstrap_bindings(const HostBootstrap& host) {
  const CoopSessionDescriptor& d = host.descriptor;
  const auto invalid = std::unexpected(std::string(kHostBootstrapBindingsInvalid));
  if (d.session_id.empty() || d.generation == 0 || host.server_udp_port == 0) return invalid;
  BootstrapBindings out;
  if (d.session_kind == "HUNT") {
    // Checked as 64 bits before the cast below: 4294967297 would otherwise narrow to 1 and pass.
    if (!in_range(host.maximum_peers, 1, 4)) return invalid;
    out.role = SessionRole::hunt;
    out.peer_limit = static_cast<std::uint32_t>(host.maximum_peers);
    // A hunt is accepted with either flag off; the host then just doesn't count as playing.
    out.host_plays = d.host_participates && d.host_local_client;
    return out;
  }
  if (d.session_kind == "REALM_HUB") {
    // hub_kind is optional, and an empty one differs from both names, so a hub without a kind is
    // refused.
    if (d.hub_kind != "CINDERMOOR" && d.hub_kind != "TRAINING") return invalid;
    if (!in_range(host.maximum_peers, 1, 64) || !d.host_local_client) return invalid;
    if (d.max_players && !in_range(*d.max_players, 1, 64)) return invalid;
    out.role = SessionRole::hub;
    out.peer_limit = static_cast<std::uint32_t>(host.maximum_peers);
    // With maximumPeers 16 and maxPlayers 8 the limits are 16 and 8; without maxPlayers both are
    // 16.
    out.player_limit = d.max_players.value_or(out.peer_limit);
    out.host_plays = true;
    out.training_map = d.hub_kind == "TRAINING";
    return out;
  }
  // An unknown session kind gets no fallback role.
  return invalid;
}

}  // namespace ql::coop
