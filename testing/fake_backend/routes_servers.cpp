// The realm directory, realm presence and notices routes of the fake backend.
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "testing/fake_backend/fake_servers.hpp"

namespace ql::testing {

// Held by shared_ptr in FakeServers and in the route handlers, so a table already handed out can
// still answer after the FakeServers object is gone. mutex guards the other three fields, in
// setters and handlers alike.
struct FakeServers::State {
  std::mutex mutex;
  std::map<std::string, FakeRealm> realms;
  std::optional<FakePresence> presence;
  std::string notices_body = R"({"announcements":[],"tags":[]})";
};

namespace {

bool servers_call_has_bearer(const LoggedRequest& request) {
  const std::string header = request.header("Authorization");
  // "Bearer " is seven characters, so a header with nothing after the space fails, while any
  // non-empty token passes.
  return header.starts_with("Bearer ") && header.size() > 7;
}

Reply realm_answer(FakeServers::State& state, const std::string& name,
                   const LoggedRequest& request) {
  if (!servers_call_has_bearer(request)) return Reply::error(401, "AUTH_UNAUTHORIZED");
  std::lock_guard lock(state.mutex);
  // Looked up on each request, not when the route was made: a realm set again shows its new
  // values, and one removed since then gives the 404 below.
  const auto it = state.realms.find(name);
  if (it == state.realms.end()) {
    return Reply::json(
        404, R"({"error":{"code":"REALM_NOT_FOUND","message":"No realm has that name."}})");
  }
  const FakeRealm& realm = it->second;
  // ownershipChanged needs both the parameter and a difference: with host key "A" stored,
  // knownHostKey=B gives true, knownHostKey=A or no parameter gives false.
  const auto known = request.params.find("knownHostKey");
  nlohmann::json host = nlohmann::json::object();
  // Without a display name the key is left out and host stays {}, not null.
  if (realm.display_name) host["displayName"] = *realm.display_name;
  const nlohmann::json body = {
      {"realm",
       {{"name", realm.name},
        {"host", host},
        {"hostPublicKey", realm.host_key},
        {"online", realm.online},
        {"serving", realm.serving},
        {"ownershipChanged", known != request.params.end() && known->second != realm.host_key}}}};
  return Reply::json(200, body.dump());
}

}  // namespace

FakeServers::FakeServers() : state_(std::make_shared<State>()) {}

void FakeServers::set_realm(FakeRealm realm) {
  std::lock_guard lock(state_->mutex);
  std::string name = realm.name;
  state_->realms[name] = std::move(realm);
}

void FakeServers::remove_realm(const std::string& name) {
  std::lock_guard lock(state_->mutex);
  state_->realms.erase(name);
}

void FakeServers::bind_presence(std::optional<FakePresence> presence) {
  std::lock_guard lock(state_->mutex);
  state_->presence = std::move(presence);
}

void FakeServers::set_notices_body(std::string body) {
  std::lock_guard lock(state_->mutex);
  state_->notices_body = std::move(body);
}

std::string realm_lookup_path(const std::string& name) {
  return "/launcher/v1/realms/by-name/" + name;
}

RouteTable FakeServers::routes() const {
  std::shared_ptr<State> state = state_;
  RouteTable table;
  std::lock_guard lock(state->mutex);
  // Takes a snapshot of the names: a realm first set after this call has no route in the returned
  // table. The lock covers only the building; each handler takes it again when it runs.
  for (const auto& [name, realm] : state->realms) {
    table.push_back({"GET", realm_lookup_path(name), [state, name](const LoggedRequest& request) {
                       return realm_answer(*state, name, request);
                     }});
  }
  table.push_back(
      {"POST", "/launcher/v1/realms/presence/heartbeat", [state](const LoggedRequest& request) {
         if (!servers_call_has_bearer(request)) return Reply::error(401, "AUTH_UNAUTHORIZED");
         std::lock_guard lock(state->mutex);
         // Stays null when no presence is bound, so the answer is {"realm":null}, still with
         // status 200.
         nlohmann::json realm = nullptr;
         if (state->presence) {
           realm = {{"name", state->presence->name},
                    {"serving", state->presence->serving},
                    {"hubReady", state->presence->hub_ready},
                    {"hostOnline", state->presence->host_online}};
         }
         return Reply::json(200, nlohmann::json{{"realm", realm}}.dump());
       }});
  table.push_back({"POST", "/launcher/v1/realms/presence/leave", [](const LoggedRequest& request) {
                     if (!servers_call_has_bearer(request))
                       return Reply::error(401, "AUTH_UNAUTHORIZED");
                     // Leaves the bound presence as it is; only bind_presence() changes what the
                     // heartbeat reports.
                     return Reply::json(204, "");
                   }});
  // Needs no bearer token, and sends the body exactly as set, without parsing it.
  table.push_back({"GET", "/launcher/v1/notices", [state](const LoggedRequest&) {
                     std::lock_guard lock(state->mutex);
                     return Reply::json(200, state->notices_body);
                   }});
  return table;
}

}  // namespace ql::testing
