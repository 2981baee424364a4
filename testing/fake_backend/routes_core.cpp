// Default answers of the backend client's own resources.
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "testing/fake_backend/fake_backend.hpp"

namespace ql::testing {

namespace {

// Holds the plain answers for status, policy and an error made to order. Each handler works from
// its request alone and keeps no state between calls. default_policy_body is also the base that
// coop_policy_body parses and edits, so it must stay a valid JSON object. An absent query
// parameter and an empty one look the same to the handlers, since both arrive as an empty string.
std::string param(const LoggedRequest& request, const std::string& key) {
  auto it = request.params.find(key);
  return it == request.params.end() ? std::string() : it->second;
}

}  // namespace

std::string default_status_body() {
  return R"({"online":true,"supportedBuildChangelist":4242,)"
         R"("officialPlay":{"available":true},)"
         R"("signIn":{"discord":true,"google":true}})";
}

std::string default_policy_body() {
  return R"({"policyVersion":"1","roles":["player"],"channel":"stable",)"
         R"("managedFeatureIds":[],"logUpload":{"auto":false},)"
         R"("zodudEnforcement":"standard","diagnosticsProfile":"PRODUCTION",)"
         R"("coopHunts":false})";
}

RouteTable core_routes() {
  return {
      {"GET", "/launcher/v1/status",
       [](const LoggedRequest&) { return Reply::json(200, default_status_body()); }},
      {"GET", "/launcher/v1/policy",
       [](const LoggedRequest& request) {
         // Only the scheme prefix is tested here; the token after it is not looked up.
         if (!request.header("Authorization").starts_with("Bearer ")) {
           return Reply::error(401, "AUTH_UNAUTHORIZED");
         }
         return Reply::json(200, default_policy_body());
       }},
      // An error answer on request: ?status=<n>&code=<CODE>[&scheduledFor=<time>].
      {"GET", "/launcher/v1/test/error",
       [](const LoggedRequest& request) {
         nlohmann::json error = nlohmann::json::object();
         if (auto code = param(request, "code"); !code.empty()) error["code"] = code;
         if (auto when = param(request, "scheduledFor"); !when.empty()) {
           error["scheduledFor"] = when;
         }
         // atoi gives 0 for a missing or non-numeric status, which falls below 100 and becomes
         // 400, while "503" is answered as 503.
         const int status = std::atoi(param(request, "status").c_str());
         return Reply::json(status >= 100 ? status : 400, nlohmann::json{{"error", error}}.dump());
       }},
  };
}

}  // namespace ql::testing
