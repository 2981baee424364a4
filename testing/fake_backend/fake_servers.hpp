// The realm side of the fake backend: a realm directory that tests seed (and hand to another
// host), the presence heartbeat and leave, and the launcher notices.
//
//   FakeBackend fake;
//   FakeServers servers;
//   servers.set_realm({.name = "ember-hall", .display_name = "Ada", .host_key = kKeyA});
//   fake.add_routes(servers.routes());   // again after a realm is added: one route per name
//   servers.bind_presence(FakePresence{.name = "ember-hall"});
//   servers.set_notices_body(R"({"announcements":[...]})");
//
// Behaviour, as the launcher sees it:
// - The realm and presence routes want "Authorization: Bearer <token>" (any non-empty token);
//   without one they answer 401 AUTH_UNAUTHORIZED.
// - GET /launcher/v1/realms/by-name/<name> answers {"realm": {name, host: {displayName},
//   hostPublicKey, online, serving, ownershipChanged}}, ownershipChanged true when a
//   knownHostKey is given and differs from the realm's key. A realm the directory no longer has
//   answers 404 {"error":{"code":"REALM_NOT_FOUND","message":...}}.
// - POST /launcher/v1/realms/presence/heartbeat answers {"realm": null} until a presence is
//   bound, then {"realm": {name, serving, hubReady, hostOnline}}; .../leave answers 204.
// - GET /launcher/v1/notices answers the body set (no authorization), by default no notices.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "testing/fake_backend/fake_backend.hpp"

namespace ql::testing {

struct FakeRealm {
  std::string name{};
  std::optional<std::string> display_name{};
  std::string host_key{};
  bool online = true;
  bool serving = true;
};

struct FakePresence {
  std::string name{};
  bool serving = true;
  bool hub_ready = true;
  bool host_online = true;
};

class FakeServers {
 public:
  FakeServers();

  // Adds the realm or replaces the one of that name (a new host key hands it to another host).
  void set_realm(FakeRealm realm);
  void remove_realm(const std::string& name);
  void bind_presence(std::optional<FakePresence> presence);
  void set_notices_body(std::string body);

  // The routes of every realm known now, presence and notices; they share this store.
  RouteTable routes() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The path of a realm's directory entry.
std::string realm_lookup_path(const std::string& name);

}  // namespace ql::testing
