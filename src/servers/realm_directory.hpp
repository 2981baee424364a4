// The realm directory: who hosts a realm of the player's list, asked of the official backend by
// the realm's name, and the pinning of the host key the player agreed to. The directory's texts
// (names, messages) are data: answered as sent, never interpreted.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "backend/official_backend.hpp"
#include "backend/strict_json.hpp"

namespace ql::servers {

inline constexpr std::string_view kServerNotListed = "That server is not in your list.";
inline constexpr std::string_view kNotARealm = "Only a Velmora realm has a host to confirm.";
inline constexpr std::string_view kRealmWithoutName = "That realm has no name to look up.";
inline constexpr std::string_view kDirectoryUnreachable =
    "Couldn't reach the Velmora Games server.";
inline constexpr std::string_view kDirectoryUnreadable =
    "The realm directory answered in a form this launcher does not read.";
// `text` as one URL path segment: letters, digits, "-" and "_" pass unchanged and every other byte
// becomes "%XX", so "/", "?", "#", "%" and dot segments stay inside the segment.
std::string path_segment(std::string_view text);

// "The realm directory refused the request (status {status})."
std::string directory_status_sentence(long status);

// A server of the player's list as the realm directory sees it.
struct RealmServerEntry {
  std::string id;
  bool is_realm = false;  // kind "velmora_realm"
  std::optional<std::string> realm_name{};
  std::optional<std::string> host_public_key{};
};

// What realm lookup and pinning ask of the server list store.
class RealmServerList {
 public:
  virtual ~RealmServerList() = default;
  // The entry whose id equals `server_id` byte for byte, read afresh; none when there is no such
  // entry (an unreadable list reads as the default list, which holds only the official server).
  virtual std::optional<RealmServerEntry> find_server(std::string_view server_id) = 0;
  // Pins the key on the realm entry through the list's editing rules and store, and answers the
  // whole list as list_servers does; or the editing step's refusal, with the file unchanged.
  [[nodiscard]] virtual std::expected<nlohmann::json, std::string> pin_host_key(
      std::string_view server_id, std::string_view host_public_key) = 0;
};

struct RealmLookupView {
  std::string name;
  std::optional<std::string> host_name;
  std::string host_public_key;
  std::string fingerprint;
  bool online = false;
  bool serving = false;
  bool ownership_changed = false;
  bool operator==(const RealmLookupView&) const = default;
};

// The directory's 2xx answer {"realm": {...}}, read strictly; none when it does not read.
std::optional<RealmLookupView> read_lookup_envelope(std::string_view body);

// GET the realm by name with the official token; `known_host_key` travels as knownHostKey.
[[nodiscard]] std::expected<backend::Response, std::string> send_realm_lookup(
    const backend::OfficialBackend& backend, std::string_view url,
    const std::optional<std::string>& known_host_key);

[[nodiscard]] std::expected<RealmLookupView, std::string> lookup_realm_by_name(
    const backend::OfficialBackend& backend, std::string_view realm_name,
    const std::optional<std::string>& known_host_key);

// The realm_lookup command: the entry's checks, then the lookup with its pinned key.
[[nodiscard]] std::expected<RealmLookupView, std::string> realm_lookup(
    RealmServerList& servers, const backend::OfficialBackend& backend, std::string_view server_id);

backend::OrderedJson write_realm_lookup_view(const RealmLookupView& view);

}  // namespace ql::servers
