// Where a backend call goes: the official backend, or a local server's own backend.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/settings.hpp"

namespace ql::backend {

// A local server's backend: its id and its address, an origin (scheme, host and optional port;
// no path, query or trailing slash).
struct CustomServer {
  std::string id;
  std::string backend_url;
  bool operator==(const CustomServer&) const = default;
};

struct BackendTarget {
  // None for the official backend. No custom id is ever "official".
  std::optional<CustomServer> custom;

  static BackendTarget official() { return {}; }
  static BackendTarget custom_server(std::string id, std::string backend_url) {
    return BackendTarget{CustomServer{std::move(id), std::move(backend_url)}};
  }
  bool is_official() const { return !custom.has_value(); }
  // The key of every per-server map: "official" or the local server's id.
  std::string_view server_key() const { return custom ? std::string_view(custom->id) : "official"; }
  bool operator==(const BackendTarget&) const = default;
};

// The target's base address; a resource path beginning "/launcher/v1/" follows it directly.
std::string base_url(const BackendTarget& target, const config::BackendSettings& settings);

}  // namespace ql::backend
