/*
 * Connects realm lookup to the stored server list. Every lookup reads the file again, and pinning
 * goes through the store's locked change.
 */
#include "servers/realm_server_list.hpp"

#include "servers/selected_server.hpp"
#include "servers/server_views.hpp"

namespace ql::servers {

std::optional<RealmServerEntry> StoredRealmServerList::find_server(std::string_view server_id) {
  for (const ServerEntry& entry : read_server_list(env_).servers) {
    if (entry.id != server_id) continue;
    // Copies the fields out, since the list being searched is a temporary.
    return RealmServerEntry{.id = entry.id,
                            .is_realm = entry.kind == ServerKind::realm,
                            .realm_name = entry.realm_name,
                            .host_public_key = entry.host_public_key};
  }
  return std::nullopt;
}

std::expected<nlohmann::json, std::string> StoredRealmServerList::pin_host_key(
    std::string_view server_id, std::string_view host_public_key) {
  if (auto pinned = set_realm_host_key(env_, server_id, host_public_key); !pinned) {
    return std::unexpected(std::move(pinned.error()));
  }
  // Read after the save, so the answer shows the list with the new pin.
  return nlohmann::json::parse(write_server_list(list_server_views(env_)));
}

}  // namespace ql::servers
