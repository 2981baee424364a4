/*
 * Turns the body of a backend answer into a TransportConfig or a PeerList, and separately judges
 * the texts in peer entries. Each body goes through core::read_strict, which is given the function
 * that builds the record from the parsed JSON. Small objects are read through a RecordReader whose
 * ok() is asked once at the end, while a TransportConfig is read member by member: its key is
 * matched to a field, the field's value is read, and a table notes which fields came. A record is
 * built in a local variable and handed out only when complete, so a failure never yields a
 * half-filled one. The peer checks are not part of reading; a caller runs them on the finished
 * list.
 */
#include "coop/transport_records.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#include "core/ascii_case.hpp"
#include "core/record_reader.hpp"

namespace ql::coop {

namespace {

using core::Json;
using core::NullMeans;
using core::RecordReader;

// A list: a JSON array whose every element reads as `Entry`; one bad element fails the list.
template <class Entry, class ReadEntry>
std::optional<std::vector<Entry>> read_list(const Json& value, ReadEntry read_entry) {
  if (!value.is_array()) return std::nullopt;
  std::vector<Entry> out;
  out.reserve(value.size());
  for (const Json& element : value) {
    std::optional<Entry> entry = read_entry(element);
    if (!entry) return std::nullopt;
    out.push_back(std::move(*entry));
  }
  return out;
}

std::optional<IceServerEntry> read_ice_server_entry(const Json& value) {
  // The reads follow one another without a test in between; the single ok() below decides whether
  // the record may leave the function.
  RecordReader r(value);
  IceServerEntry out;
  out.urls = r.text_array("urls");
  out.username = r.optional_text("username", NullMeans::absent);
  out.credential = r.optional_text("credential", NullMeans::absent);
  if (!r.ok()) return std::nullopt;
  return out;
}

// IcePeerEntry and PeerListEntry share their keys and rules.
template <class Entry>
std::optional<Entry> read_peer_entry(const Json& value) {
  RecordReader r(value);
  Entry out;
  out.account_id = r.text("accountId");
  out.peer_id = r.text("peerId");
  out.transport_key = r.text("transportKey");
  if (!r.ok()) return std::nullopt;
  return out;
}

// A null or a number is refused, not converted to text, and then the slot keeps what it held.
bool assign_text(const Json& value, std::string& slot) {
  if (!value.is_string()) return false;
  slot = value.get<std::string>();
  return true;
}

// Reads one named member of a TransportConfig into `out`; false when the value does not fit.
bool read_transport_config_member(TransportConfigField field, const Json& value,
                                  TransportConfig& out) {
  switch (field) {
    case TransportConfigField::generation: {
      auto generation = core::json_u32(value);
      if (generation) out.generation = *generation;
      return generation.has_value();
    }
    case TransportConfigField::local_account_id:
      return assign_text(value, out.local_account_id);
    case TransportConfigField::local_peer_id:
      return assign_text(value, out.local_peer_id);
    case TransportConfigField::host_account_id:
      return assign_text(value, out.host_account_id);
    case TransportConfigField::host_peer_id:
      return assign_text(value, out.host_peer_id);
    case TransportConfigField::ice_servers: {
      auto servers = read_list<IceServerEntry>(value, read_ice_server_entry);
      if (servers) out.ice_servers = std::move(*servers);
      return servers.has_value();
    }
    case TransportConfigField::peers: {
      auto peers = read_list<IcePeerEntry>(value, read_peer_entry<IcePeerEntry>);
      if (peers) out.peers = std::move(*peers);
      return peers.has_value();
    }
    case TransportConfigField::relay: {
      // Two layers of "none" meet here: an empty expected means the value did not fit, while a
      // present but empty optional means null was sent. Null therefore counts as a successful read
      // and leaves out.relay without a grant.
      auto relay = read_optional_relay_grant(value);
      if (relay) out.relay = std::move(*relay);
      return relay.has_value();
    }
    // The caller passes over unknown keys before it gets here; the case keeps the switch complete
    // for the enumeration.
    case TransportConfigField::skip:
      return true;
  }
  return false;
}

std::optional<TransportConfig> transport_config_from_json(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  TransportConfig out;
  // One slot for each named field, indexed by the enumerator's value: generation is 0, relay is 7,
  // and skip, being last, gives the size 8. A new enumerator must stand before skip to get a slot.
  std::array<bool, static_cast<std::size_t>(TransportConfigField::skip)> seen{};
  for (const auto& [key, member] : value.items()) {
    const TransportConfigField field = match_transport_config_field(key);
    // This test has to come first. It lets an unknown key appear twice without failing the record,
    // and it keeps skip, whose value 8 lies past the end of `seen`, from being used as an index.
    if (field == TransportConfigField::skip) continue;
    // A named key given twice was kept as a poisoned value by the strict parse.
    if (member.is_discarded()) return std::nullopt;
    if (!read_transport_config_member(field, member, out)) return std::nullopt;
    seen[static_cast<std::size_t>(field)] = true;
  }
  // Every field but the relay grant is required.
  const bool complete = std::all_of(
      seen.begin(), seen.begin() + static_cast<std::size_t>(TransportConfigField::relay),
      [](bool s) { return s; });
  // The check covers slots 0 to 6 and stops before relay, so the order of the enumeration matters:
  // a required field must be declared before relay, an optional one after it.
  if (!complete) return std::nullopt;
  return out;
}

std::optional<PeerList> peer_list_from_json(const Json& value) {
  RecordReader r(value);
  PeerList out;
  out.generation = r.u32("generation");
  // Absent means no peers; null is no list.
  if (const Json* peers = r.optional_value("peers")) {
    auto entries = read_list<PeerListEntry>(*peers, read_peer_entry<PeerListEntry>);
    // Passes the outcome of the list to the reader, so that one bad entry fails the whole record
    // at ok() below.
    r.require(entries.has_value());
    if (entries) out.peers = std::move(*entries);
  }
  if (!r.ok()) return std::nullopt;
  return out;
}

// The emptiness test is needed because all_of is true for an empty text.
bool well_formed_account_id(std::string_view id) {
  return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
    return core::is_ascii_letter_or_digit(c) || c == '-';
  });
}

bool well_formed_peer_id(std::string_view id) {
  constexpr std::string_view kLargest = "18446744073709551615";  // 2^64 - 1
  // Emptiness is tested before front() is called, which needs a character. The number zero itself,
  // "0", is refused along with leading zeros.
  if (id.empty() || id.size() > kLargest.size() || id.front() == '0') return false;
  if (!std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  // Digit strings of equal length without leading zeros compare as their values.
  return id.size() < kLargest.size() || id <= kLargest;
}

bool well_formed_transport_key(std::string_view key) {
  return key.size() == 43 && std::all_of(key.begin(), key.end(), [](char c) {
           return core::is_ascii_letter_or_digit(c) || c == '-' || c == '_';
         });
}

}  // namespace

TransportConfigField match_transport_config_field(std::string_view key) {
  // Each key carries its field, so the order of the rows is free. A new key also needs an
  // enumerator and a case in read_transport_config_member, and the array size must grow with it.
  static constexpr std::array<std::pair<std::string_view, TransportConfigField>, 8> kKeys{{
      {"generation", TransportConfigField::generation},
      {"localAccountId", TransportConfigField::local_account_id},
      {"localPeerId", TransportConfigField::local_peer_id},
      {"hostAccountId", TransportConfigField::host_account_id},
      {"hostPeerId", TransportConfigField::host_peer_id},
      {"iceServers", TransportConfigField::ice_servers},
      {"peers", TransportConfigField::peers},
      {"relay", TransportConfigField::relay},
  }};
  for (const auto& [name, field] : kKeys) {
    if (name == key) return field;
  }
  return TransportConfigField::skip;
}

std::optional<RelayGrant> read_relay_grant(const Json& value) {
  RecordReader r(value);
  RelayGrant out;
  out.allowed = r.boolean_or("allowed", false);
  out.expires_at = r.optional_text("expiresAt", NullMeans::absent);
  if (!r.ok()) return std::nullopt;
  return out;
}

std::expected<std::optional<RelayGrant>, TransportReadFailure> read_optional_relay_grant(
    const Json& value) {
  // The strict parse has already refused a null literal that is cut short or misspelt.
  if (value.is_null()) return std::optional<RelayGrant>();
  auto grant = read_relay_grant(value);
  // Without this step a grant that did not read would turn into a successful answer holding no
  // grant, the same as null.
  if (!grant) return std::unexpected(TransportReadFailure{});
  return grant;
}

std::optional<TransportConfig> read_transport_config(std::string_view body) {
  return core::read_strict(body, transport_config_from_json);
}

std::optional<PeerList> read_peer_list(std::string_view body) {
  return core::read_strict(body, peer_list_from_json);
}

bool check_transport_peers(const std::vector<IcePeerEntry>& peers) {
  return std::all_of(peers.begin(), peers.end(), [](const IcePeerEntry& peer) {
    return well_formed_account_id(peer.account_id) && well_formed_peer_id(peer.peer_id) &&
           well_formed_transport_key(peer.transport_key);
  });
}

// Ids are compared byte for byte, so one that differs only in letter case counts as lacking.
bool lacks_transport_peer(const std::vector<IcePeerEntry>& peers, std::string_view account_id) {
  return std::none_of(peers.begin(), peers.end(), [account_id](const IcePeerEntry& peer) {
    return peer.account_id == account_id;
  });
}

}  // namespace ql::coop
