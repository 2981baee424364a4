// Default answers of the launch resources: the game session that hands out a one-time exchange
// code, and the upload of a launch session's log files. Both want a bearer token.
#include <atomic>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "testing/fake_backend/fake_backend.hpp"

namespace ql::testing {
namespace {

// Answers the launch calls after checking their form, without consulting an account store. Each
// handler tests the bearer header first, then the body or the path, so a request with several
// faults gets the 401. The only state is a counter that numbers the exchange codes; uploaded log
// bytes are not kept.
bool has_bearer(const LoggedRequest& request) {
  const std::string authorization = request.header("Authorization");
  // "Bearer " is 7 characters long, so a longer value carries at least one token character.
  return authorization.starts_with("Bearer ") && authorization.size() > 7;
}

bool is_lower_hex_digest(const nlohmann::json& value) {
  if (!value.is_string()) return false;
  // get_ref throws on a value of another type, which is why the string test comes first.
  const auto& text = value.get_ref<const std::string&>();
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

bool is_text(const nlohmann::json& object, const char* key) {
  // The order matters: operator[] on a const object needs the key to exist and throws on a
  // non-object.
  return object.is_object() && object.contains(key) && object[key].is_string();
}

// The body's shape as the launcher must send it; the values are not judged.
bool valid_game_session_request(const nlohmann::json& body) {
  if (!body.is_object() || !body.contains("buildChangelist") ||
      !body["buildChangelist"].is_number_unsigned() || !body.contains("executableSha256") ||
      !is_lower_hex_digest(body["executableSha256"]) || !is_text(body, "runtimeChannel") ||
      !is_text(body, "runtimeManifestVersion") || !body.contains("runtimeArtifacts") ||
      !body["runtimeArtifacts"].is_array()) {
    return false;
  }
  // An empty array passes, since there is nothing in it to refuse.
  for (const auto& artifact : body["runtimeArtifacts"]) {
    if (!is_text(artifact, "name") || !artifact.contains("sha256") ||
        !is_lower_hex_digest(artifact["sha256"])) {
      return false;
    }
  }
  // realm and launcher may be left out, but once present they must be well formed; a null realm is
  // refused because is_text wants an object.
  if (body.contains("realm") && !is_text(body["realm"], "name")) return false;
  if (body.contains("launcher") &&
      (!is_text(body["launcher"], "version") || !body["launcher"].contains("sha256") ||
       !is_lower_hex_digest(body["launcher"]["sha256"]))) {
    return false;
  }
  return true;
}

}  // namespace

std::string exchange_code_for(int n) {
  return "fake-exchange-code-" + std::to_string(n);
}

RouteTable launch_routes() {
  // Shared, so copies of the handler go on with one count; a new call of launch_routes starts
  // again from 0.
  auto issued = std::make_shared<std::atomic<int>>(0);
  return {
      {"POST", "/launcher/v1/game-sessions",
       [issued](const LoggedRequest& request) {
         if (!has_bearer(request)) return Reply::error(401, "AUTH_UNAUTHORIZED");
         const auto body = nlohmann::json::parse(request.body, nullptr, false);
         if (body.is_discarded() || !valid_game_session_request(body)) {
           return Reply::error(400, "VALIDATION_FAILED");
         }
         // The increment comes first, so the first accepted request gets number 1, and refused
         // requests use up no number.
         const nlohmann::json answer = {{"exchangeCode", exchange_code_for(++*issued)},
                                        {"expiresInSeconds", 60}};
         return Reply::json(201, answer.dump());
       }},
      // PUT /launcher/v1/logs/sessions/<session>/<file>, the file's bytes as the body.
      {"PUT", std::string(kSessionLogUploadPrefix) + "*",
       [](const LoggedRequest& request) {
         if (!has_bearer(request)) return Reply::error(401, "AUTH_UNAUTHORIZED");
         const std::string rest = request.path.substr(kSessionLogUploadPrefix.size());
         const auto slash = rest.find('/');
         // Exactly two non-empty parts are accepted: "s1/game.log" passes, while "s1",
         // "/game.log", "s1/" and "s1/a/b" are answered with 404.
         if (slash == std::string::npos || slash == 0 || slash + 1 == rest.size() ||
             rest.find('/', slash + 1) != std::string::npos) {
           return Reply::error(404, "NOT_FOUND");
         }
         if (request.header("Content-Type") != "application/octet-stream") {
           return Reply::error(415, "VALIDATION_FAILED");
         }
         return Reply::json(204, "");
       }},
  };
}

}  // namespace ql::testing
