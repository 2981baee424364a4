// The co-op session routes of the fake backend: a session's transport configuration, answered by
// the test's script, and the route-ready reports and signals, kept for the test to inspect. All are
// authorised by the account store's bearer rule.
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "testing/fake_backend/fake_accounts.hpp"
#include "testing/fake_backend/fake_backend.hpp"

namespace ql::testing {

struct FakeP2pHunts::State {
  std::mutex mutex;
  std::map<std::string, ConfigScript> scripts;
  std::vector<std::string> config_requests;
  std::vector<FakeRouteReport> route_reports;
  std::vector<FakeRouteReport> signals;
};

namespace {

Reply invalid_body(std::string_view message) {
  return realm_error_reply(400, "VALIDATION_FAILED", message);
}

// The session id and the endpoint of a path under the hunts prefix; the id may hold "/" when the
// client sent an encoded one.
std::pair<std::string, std::string> split_hunt_path(const std::string& path) {
  const std::string rest = path.substr(kP2pHuntsPrefix.size());
  const auto slash = rest.rfind('/');
  if (slash == std::string::npos) return {rest, ""};
  return {rest.substr(0, slash), rest.substr(slash + 1)};
}

// The JSON object of a request sent as application/json; a discarded value when it is none.
nlohmann::json json_object_body(const LoggedRequest& request) {
  if (!request.header("Content-Type").starts_with("application/json")) {
    return nlohmann::json::value_t::discarded;
  }
  auto body = nlohmann::json::parse(request.body, nullptr, false);
  return body.is_object() ? body : nlohmann::json(nlohmann::json::value_t::discarded);
}

bool is_unsigned_within(const nlohmann::json& value, std::uint64_t largest) {
  return value.is_number_unsigned() && value.get<std::uint64_t>() <= largest;
}

Reply transport_config_answer(FakeP2pHunts::State& state, const std::string& session_id,
                              const LoggedRequest& request) {
  const auto body = json_object_body(request);
  if (body.is_discarded() || !body.contains("generation") ||
      !is_unsigned_within(body["generation"], std::numeric_limits<std::uint32_t>::max())) {
    return invalid_body("The transport configuration needs an unsigned generation.");
  }
  FakeP2pHunts::ConfigScript script;
  {
    std::lock_guard lock(state.mutex);
    const auto it = state.scripts.find(session_id);
    if (it == state.scripts.end()) return Reply::error(404, "HUNT_NOT_FOUND");
    script = it->second;
    state.config_requests.push_back(session_id);
  }
  return script(body["generation"].get<unsigned>());
}

Reply route_ready_answer(FakeP2pHunts::State& state, const std::string& session_id,
                         const LoggedRequest& request) {
  const auto body = json_object_body(request);
  const bool valid =
      !body.is_discarded() && body.size() == 4 && body.contains("generation") &&
      is_unsigned_within(body["generation"], std::numeric_limits<std::uint32_t>::max()) &&
      body.contains("bridgeInstanceId") && body["bridgeInstanceId"].is_string() &&
      body.contains("localHost") && body["localHost"].is_string() && body.contains("localPort") &&
      is_unsigned_within(body["localPort"], std::numeric_limits<std::uint16_t>::max());
  if (!valid) return invalid_body("The route-ready report is not a bridge route.");
  {
    std::lock_guard lock(state.mutex);
    state.route_reports.push_back({session_id, request.body});
  }
  Reply done;
  done.status = 204;
  return done;
}

bool is_string_member(const nlohmann::json& body, const char* key) {
  return body.contains(key) && body[key].is_string();
}

Reply signal_answer(FakeP2pHunts::State& state, const std::string& session_id,
                    const LoggedRequest& request) {
  const auto body = json_object_body(request);
  const bool valid =
      !body.is_discarded() && body.size() == 4 && body.contains("generation") &&
      is_unsigned_within(body["generation"], std::numeric_limits<std::uint32_t>::max()) &&
      is_string_member(body, "toAccountId") && is_string_member(body, "kind") &&
      is_string_member(body, "data");
  if (!valid) return invalid_body("The signal is not a co-op signal.");
  {
    std::lock_guard lock(state.mutex);
    state.signals.push_back({session_id, request.body});
  }
  Reply done;
  done.status = 204;
  return done;
}

}  // namespace

FakeP2pHunts::FakeP2pHunts() : state_(std::make_shared<State>()) {}

RouteTable FakeP2pHunts::routes(const FakeAccounts& accounts) const {
  auto handler = [store = accounts, state = state_](const LoggedRequest& request) mutable {
    if (auto refused = store.bearer_email(request); !refused) return refused.error();
    const auto [session_id, endpoint] = split_hunt_path(request.path);
    if (endpoint == "transport-config") return transport_config_answer(*state, session_id, request);
    if (endpoint == "route-ready") return route_ready_answer(*state, session_id, request);
    if (endpoint == "signal") return signal_answer(*state, session_id, request);
    return Reply::error(404, "NOT_FOUND");
  };
  return {{"POST", std::string(kP2pHuntsPrefix) + "*", handler}};
}

void FakeP2pHunts::set_transport_config(std::string session_id, ConfigScript script) {
  std::lock_guard lock(state_->mutex);
  state_->scripts[std::move(session_id)] = std::move(script);
}

std::vector<std::string> FakeP2pHunts::config_requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->config_requests;
}

std::vector<FakeRouteReport> FakeP2pHunts::route_reports() const {
  std::lock_guard lock(state_->mutex);
  return state_->route_reports;
}

std::vector<FakeRouteReport> FakeP2pHunts::signals() const {
  std::lock_guard lock(state_->mutex);
  return state_->signals;
}

}  // namespace ql::testing
