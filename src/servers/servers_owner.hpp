// The owner of the server list: its state and the list as the realm directory reads and pins it.
#pragma once

#include <string_view>

#include "platform/folders.hpp"
#include "servers/realm_server_list.hpp"
#include "servers/servers_state.hpp"

namespace ql::servers {

class ServersOwner {
 public:
  // `realm_servers`, when given, is the list the realm directory reads and pins instead of the
  // stored one; it must outlive the owner.
  ServersOwner(const platform::KnownFolders& folders, std::string_view official_url,
               RealmServerList* realm_servers = nullptr)
      : env_{&folders, official_url, &state_},
        stored_realm_servers_(env_),
        realm_servers_(realm_servers != nullptr ? *realm_servers : stored_realm_servers_) {}
  ServersOwner(const ServersOwner&) = delete;
  ServersOwner& operator=(const ServersOwner&) = delete;

  ServersState& state() { return state_; }
  // Where the server list lives, with this owner's state.
  const ServersEnv& env() const { return env_; }
  RealmServerList& realm_servers() { return realm_servers_; }

  // The server list starts no thread.
  void stop() {}

 private:
  ServersState state_;
  ServersEnv env_;
  StoredRealmServerList stored_realm_servers_;
  RealmServerList& realm_servers_;
};

}  // namespace ql::servers
