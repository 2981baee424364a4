#include "coop/session_records.hpp"

#include <array>
#include <limits>
#include <utility>

namespace ql::coop {

namespace {

using core::Json;

std::optional<std::string> json_text(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

std::optional<bool> json_boolean(const Json& value) {
  if (!value.is_boolean()) return std::nullopt;
  return value.get<bool>();
}

// An unsigned JSON integer that fits in Int. The parser gives a number without a minus sign,
// fraction or exponent as unsigned; "-0" and other negative numbers come as signed, fractions,
// exponents and integers beyond 64 bits as floating point, and all of them are refused.
template <class Int>
std::optional<Int> json_unsigned(const Json& value) {
  if (!value.is_number_unsigned()) return std::nullopt;
  const auto v = value.get<std::uint64_t>();
  if (v > std::numeric_limits<Int>::max()) return std::nullopt;
  return static_cast<Int>(v);
}

// Reads the members of one object by name. The first failure (a member missing or of the wrong
// type, a repeated member) marks the reader failed, so a record reader asks for every member and
// checks ok() once at the end.
class Members {
 public:
  template <class T>
  using Read = std::optional<T> (*)(const Json&);

  // `object` must be a JSON object.
  explicit Members(const Json& object) : object_(object) {}

  bool ok() const { return ok_; }

  // A member that must be present.
  template <class T>
  T required(std::string_view key, Read<T> read) {
    const Json* v = find(key);
    std::optional<T> out = v != nullptr ? read(*v) : std::nullopt;
    if (!out) {
      ok_ = false;
      return T{};
    }
    return std::move(*out);
  }

  // A member that reads as `absent` when missing; null is a value of the wrong type.
  template <class T>
  T or_default(std::string_view key, Read<T> read, T absent) {
    const Json* v = find(key);
    if (v == nullptr) return absent;
    std::optional<T> out = read(*v);
    if (!out) {
      ok_ = false;
      return absent;
    }
    return std::move(*out);
  }

  // A member that reads as none when missing or null.
  template <class T>
  std::optional<T> null_absent(std::string_view key, Read<T> read) {
    const Json* v = find(key);
    if (v == nullptr || v->is_null()) return std::nullopt;
    std::optional<T> out = read(*v);
    if (!out) ok_ = false;
    return out;
  }

 private:
  // The member's value; nullptr when missing. A repeated member (poisoned by the parser) fails
  // the reader.
  const Json* find(std::string_view key) {
    auto it = object_.find(key);
    if (it == object_.end()) return nullptr;
    if (it->is_discarded()) {
      ok_ = false;
      return nullptr;
    }
    return &*it;
  }

  const Json& object_;
  bool ok_ = true;
};

std::optional<HostBootstrap> host_bootstrap_from_json(const Json& value) {
  auto descriptor = read_coop_session_descriptor(value);
  if (!descriptor) return std::nullopt;
  Members m(value);
  HostBootstrap out;
  out.capability = m.or_default("capability", json_text, std::string());
  out.host_ticket = m.or_default("hostTicket", json_text, std::string());
  out.backend_url = m.required("backendUrl", json_text);
  out.server_udp_port = m.required("serverUdpPort", json_unsigned<std::uint16_t>);
  out.maximum_peers = m.required("maximumPeers", json_unsigned<std::uint64_t>);
  out.matchmaker_hunt_id = m.required("matchmakerHuntId", json_text);
  out.map_path = m.required("mapPath", json_text);
  out.behemoth_path = m.required("behemothPath", json_text);
  out.expected_players = m.required("expectedPlayers", json_text);
  out.game_mode_path = m.null_absent("gameModePath", json_text);
  if (!m.ok()) return std::nullopt;
  out.descriptor = std::move(*descriptor);
  return out;
}

std::optional<JoinBootstrap> join_bootstrap_from_json(const Json& value) {
  auto descriptor = read_coop_session_descriptor(value);
  if (!descriptor) return std::nullopt;
  Members m(value);
  JoinBootstrap out;
  out.ticket = m.required("ticket", json_text);
  out.lobby_id = m.required("lobbyId", json_text);
  if (!m.ok()) return std::nullopt;
  out.descriptor = std::move(*descriptor);
  return out;
}

bool in_range(std::uint64_t value, std::uint64_t low, std::uint64_t high) {
  return value >= low && value <= high;
}

}  // namespace

std::optional<ArtifactHashes> read_artifact_hashes(const Json& value) {
  ArtifactHashes out;
  std::array<std::pair<std::string_view, std::string*>, 6> fields{{
      {"gameExe", &out.game_exe},
      {"internalServer", &out.internal_server},
      {"winmmProxy", &out.winmm_proxy},
      {"transportModule", &out.transport_module},
      {"transportRuntime", &out.transport_runtime},
      {"admissionPublicKey", &out.admission_public_key},
  }};
  if (value.is_object()) {
    Members m(value);
    for (auto& [key, field] : fields) *field = m.required(key, json_text);
    if (!m.ok()) return std::nullopt;
    return out;
  }
  if (value.is_array() && value.size() == fields.size()) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      auto text = json_text(value[i]);
      if (!text) return std::nullopt;
      *fields[i].second = std::move(*text);
    }
    return out;
  }
  return std::nullopt;
}

std::optional<CoopSessionDescriptor> read_coop_session_descriptor(const Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  Members m(answer);
  CoopSessionDescriptor out;
  out.key_id = m.required("keyId", json_text);
  out.session_id = m.required("sessionId", json_text);
  out.party_id = m.required("partyId", json_text);
  out.party_revision = m.required("partyRevision", json_unsigned<std::uint64_t>);
  out.hunt_definition_id = m.required("huntDefinitionId", json_text);
  out.zodud_completion_mode = m.required("zodudCompletionMode", json_text);
  out.generation = m.required("generation", json_unsigned<std::uint32_t>);
  out.build = m.required("build", json_unsigned<std::uint32_t>);
  out.bridge_protocol = m.required("bridgeProtocol", json_unsigned<std::uint16_t>);
  out.virtual_port = m.required("virtualPort", json_unsigned<std::uint16_t>);
  out.host_peer_id = m.required("hostPeerId", json_text);
  out.bridge_instance_id = m.required("bridgeInstanceId", json_text);
  out.metadata_nonce = m.required("metadataNonce", json_text);
  out.force_relay = m.required("forceRelay", json_boolean);
  out.artifacts = m.required("artifacts", read_artifact_hashes);
  out.evidence_collection = m.or_default("evidenceCollection", json_boolean, true);
  out.coop_transport = m.or_default("coopTransport", json_text, std::string("STEAM_EXPERIMENTAL"));
  out.session_kind = m.or_default("sessionKind", json_text, std::string("HUNT"));
  out.hub_kind = m.null_absent("hubKind", json_text);
  out.hub_room_id = m.null_absent("hubRoomId", json_text);
  out.max_players = m.null_absent("maxPlayers", json_unsigned<std::uint32_t>);
  out.host_participates = m.or_default("hostParticipates", json_boolean, true);
  out.host_local_client = m.or_default("hostLocalClient", json_boolean, true);
  out.realm_id = m.null_absent("realmId", json_text);
  if (!m.ok()) return std::nullopt;
  return out;
}

std::optional<HostBootstrap> read_host_bootstrap(std::string_view body) {
  return core::read_strict(body, host_bootstrap_from_json);
}

std::optional<JoinBootstrap> read_join_bootstrap(std::string_view body) {
  return core::read_strict(body, join_bootstrap_from_json);
}

std::expected<BootstrapBindings, std::string> check_bootstrap_bindings(const HostBootstrap& host) {
  const CoopSessionDescriptor& d = host.descriptor;
  const auto invalid = std::unexpected(std::string(kHostBootstrapBindingsInvalid));
  if (d.session_id.empty() || d.generation == 0 || host.server_udp_port == 0) return invalid;
  BootstrapBindings out;
  if (d.session_kind == "HUNT") {
    if (!in_range(host.maximum_peers, 1, 4)) return invalid;
    out.role = SessionRole::hunt;
    out.peer_limit = static_cast<std::uint32_t>(host.maximum_peers);
    out.host_plays = d.host_participates && d.host_local_client;
    return out;
  }
  if (d.session_kind == "REALM_HUB") {
    if (d.hub_kind != "CINDERMOOR" && d.hub_kind != "TRAINING") return invalid;
    if (!in_range(host.maximum_peers, 1, 64) || !d.host_local_client) return invalid;
    if (d.max_players && !in_range(*d.max_players, 1, 64)) return invalid;
    out.role = SessionRole::hub;
    out.peer_limit = static_cast<std::uint32_t>(host.maximum_peers);
    out.player_limit = d.max_players.value_or(out.peer_limit);
    out.host_plays = true;
    out.training_map = d.hub_kind == "TRAINING";
    return out;
  }
  return invalid;
}

}  // namespace ql::coop
