// The server list store as the realm directory reads and pins it.
#pragma once

#include "servers/realm_directory.hpp"
#include "servers/servers_state.hpp"

namespace ql::servers {

class StoredRealmServerList final : public RealmServerList {
 public:
  explicit StoredRealmServerList(ServersEnv env) : env_(env) {}

  std::optional<RealmServerEntry> find_server(std::string_view server_id) override;
  [[nodiscard]] std::expected<nlohmann::json, std::string> pin_host_key(
      std::string_view server_id, std::string_view host_public_key) override;

 private:
  ServersEnv env_;
};

}  // namespace ql::servers
