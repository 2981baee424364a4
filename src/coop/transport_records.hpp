// The backend's answers about a co-op session's transport: the transport configuration of one
// session generation (who this PC and the host are, the ICE servers, the peers that may connect
// and the relay grant) and the list of peers admitted to a realm hub.
//
// The readers check form only (keys, kinds of values, presence) and are all or nothing: a body is
// one JSON object with nothing but blanks after it; a key a record does not name is skipped (its
// value must still be well-formed JSON, and it may appear any number of times); a key it names
// may appear once, even when the first value was null; texts are kept exactly as sent; a list is
// a JSON array of any length, never null nor a single element in its place; an unsigned 32-bit
// value is a JSON integer from 0 to 4294967295. A failure carries no description: the callers
// answer with their own sentence. Whether the texts are well-formed is checked where the records
// are used (check_transport_peers below).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/strict_json.hpp"

namespace ql::coop {

// One STUN or TURN server.
struct IceServerEntry {
  std::vector<std::string> urls;          // "urls": required, may be empty
  std::optional<std::string> username;    // "username": absent and null mean none
  std::optional<std::string> credential;  // "credential": absent and null mean none
  bool operator==(const IceServerEntry&) const = default;
};

// A participant this PC's transport may connect with.
struct IcePeerEntry {
  std::string account_id;     // "accountId"
  std::string peer_id;        // "peerId": a 64-bit unsigned number in decimal
  std::string transport_key;  // "transportKey"
  bool operator==(const IcePeerEntry&) const = default;
};

// Whether relaying is allowed and when the relay credential expires.
struct RelayGrant {
  bool allowed = false;                   // "allowed": absent means false, null is refused
  std::optional<std::string> expires_at;  // "expiresAt": an RFC 3339 text, kept unchecked
  bool operator==(const RelayGrant&) const = default;
};

// The transport configuration of one session generation.
struct TransportConfig {
  std::uint32_t generation = 0;
  std::string local_account_id;
  std::string local_peer_id;
  std::string host_account_id;
  std::string host_peer_id;
  std::vector<IceServerEntry> ice_servers;  // required, may be empty
  std::vector<IcePeerEntry> peers;          // required, may be empty
  std::optional<RelayGrant> relay;          // absent and null both mean no grant
  bool operator==(const TransportConfig&) const = default;
};

// A peer currently admitted to a realm hub: the same fields as IcePeerEntry, a record of its own.
struct PeerListEntry {
  std::string account_id;
  std::string peer_id;
  std::string transport_key;
  bool operator==(const PeerListEntry&) const = default;
};

// The peers admitted to a realm hub for one hub generation.
struct PeerList {
  std::uint32_t generation = 0;
  std::vector<PeerListEntry> peers;  // absent means empty; null is refused
  bool operator==(const PeerList&) const = default;
};

// A record that did not read. It says nothing about why.
struct TransportReadFailure {
  bool operator==(const TransportReadFailure&) const = default;
};

// The complete body of a transport-configuration answer; none when it does not read.
std::optional<TransportConfig> read_transport_config(std::string_view body);
// The complete body of a hub peer-list answer; none when it does not read.
std::optional<PeerList> read_peer_list(std::string_view body);

// One RelayGrant object taken from a strictly parsed document; none when it does not read.
std::optional<RelayGrant> read_relay_grant(const core::Json& value);

// The value of a TransportConfig's "relay" key: null gives no grant; any other value must read
// as a RelayGrant, or the whole configuration fails.
[[nodiscard]] std::expected<std::optional<RelayGrant>, TransportReadFailure>
read_optional_relay_grant(const core::Json& value);

// The fields of a TransportConfig object, in record order, and `skip` for every other key.
enum class TransportConfigField {
  generation,
  local_account_id,
  local_peer_id,
  host_account_id,
  host_peer_id,
  ice_servers,
  peers,
  relay,
  skip,
};

// The field a key names, by exact, case-sensitive comparison; any other key is `skip`.
TransportConfigField match_transport_config_field(std::string_view key);

// True when every entry is well-formed (an empty list too): an account id of 1 to 64 characters
// of A-Z, a-z, 0-9 and "-"; a peer id of 1 to 20 decimal digits, not beginning with "0", whose
// value fits in 64 bits unsigned; a transport key of exactly 43 characters of A-Z, a-z, 0-9, "-"
// and "_".
bool check_transport_peers(const std::vector<IcePeerEntry>& peers);

// True when no entry has exactly this account id (an empty list too).
bool lacks_transport_peer(const std::vector<IcePeerEntry>& peers, std::string_view account_id);

}  // namespace ql::coop
