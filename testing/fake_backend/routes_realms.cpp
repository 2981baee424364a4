// The realm hosting routes of the fake backend: the host's own realm and its heartbeat, both
// authorised by the account store's bearer rule.
#include <string>

#include <nlohmann/json.hpp>

#include "testing/fake_backend/fake_accounts.hpp"
#include "testing/fake_backend/fake_backend.hpp"

namespace ql::testing {

namespace {

Reply validation_failed(std::string_view message) {
  return realm_error_reply(400, "VALIDATION_FAILED", message);
}

Reply mine_answer(const std::string& realm_name) {
  nlohmann::json hosted = nullptr;
  if (!realm_name.empty()) {
    hosted = {{"name", realm_name},
              {"members", nlohmann::json::array()},
              {"bans", nlohmann::json::array()},
              {"joinPolicy", "INVITE_ONLY"},
              {"joinRequestCount", 0}};
  }
  return Reply::json(200, nlohmann::json{{"hosted", hosted}}.dump());
}

Reply heartbeat_answer(const LoggedRequest& request) {
  if (!request.header("Content-Type").starts_with("application/json")) {
    return validation_failed("The heartbeat must be JSON.");
  }
  const auto body = nlohmann::json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.contains("online") || !body["online"].is_boolean()) {
    return validation_failed("The heartbeat needs a boolean online.");
  }
  Reply done;
  done.status = 204;
  return done;
}

// The answer of a request that the store's bearer rule lets through, else the rule's refusal. The
// copy of the store shares its accounts and tokens.
RouteHandler authorised(FakeAccounts store, RouteHandler answer) {
  return [store, answer](const LoggedRequest& request) mutable {
    if (auto refused = store.bearer_email(request); !refused) return refused.error();
    return answer(request);
  };
}

}  // namespace

Reply realm_error_reply(int status, std::string_view code, std::string_view message,
                        std::optional<std::string_view> reason) {
  nlohmann::json error = {{"code", code}, {"message", message}};
  if (reason) error["reason"] = *reason;
  return Reply::json(status, nlohmann::json{{"error", error}}.dump());
}

RouteTable realm_hosting_routes(const FakeAccounts& accounts, std::string realm_name) {
  return {
      {"GET", std::string(kRealmMinePath),
       authorised(accounts,
                  [realm_name](const LoggedRequest&) { return mine_answer(realm_name); })},
      {"POST", std::string(kRealmHeartbeatPath), authorised(accounts, heartbeat_answer)},
  };
}

}  // namespace ql::testing
