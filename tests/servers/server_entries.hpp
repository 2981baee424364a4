// Server entries for the tests, built in one line.
#pragma once

#include <optional>
#include <string>

#include "servers/model/server_entry.hpp"

namespace ql::testing {

// Fills the entry by position: id, kind, name, URL, realm name, exe, key. A local server has a
// URL, so the realm name and key stay nullopt; a changed field order in ServerEntry must be
// repeated here.
inline servers::ServerEntry local_server(std::string id, std::string name, std::string url,
                                         std::optional<std::string> exe = std::nullopt) {
  return {std::move(id),   servers::ServerKind::local,
          std::move(name), std::move(url),
          std::nullopt,    std::move(exe),
          std::nullopt};
}

// The mirror case: the URL slot stays nullopt and the realm name follows it.
inline servers::ServerEntry realm_server(std::string id, std::string name, std::string realm_name,
                                         std::optional<std::string> exe = std::nullopt,
                                         std::optional<std::string> key = std::nullopt) {
  return {std::move(id), servers::ServerKind::realm, std::move(name),
          std::nullopt,  std::move(realm_name),      std::move(exe),
          std::move(key)};
}

}  // namespace ql::testing
