/*
 * Sends realm requests to the official backend and turns refusals into a structured error, and
 * that error into a sentence for the user. GET and POST share one path: a request without an
 * answer becomes an error with status 0, and an answer goes through the error reader, which passes
 * successes on unchanged. The sentence is made in a separate step, so callers can still act on the
 * code and reason. The hub peer request stays outside this path and hands back the raw response.
 */
#include "coop/realm/backend_calls.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "backend/calls.hpp"
#include "backend/deactivation.hpp"

namespace ql::coop {

namespace {

// Both views point at string literals, so a pointer found in the constant tables stays valid for
// the whole run.
struct CodeText {
  std::string_view code;
  std::string_view sentence;
};

constexpr std::array<CodeText, 3> kCodeSentences = {{
    {"REALM_FULL", "This realm already runs the most servers its host allows."},
    {"REALM_HUB_EXISTS", "This realm already has a running hub."},
    {"REALM_NOT_FOUND", "This account does not host a realm yet."},
}};

constexpr std::string_view kIneligibleCode = "REALM_HOST_INELIGIBLE";
constexpr std::string_view kIneligiblePrefix = "This PC cannot host the realm right now: ";
constexpr std::string_view kNotReportedRecently =
    "it has not reported as a host recently. Keep the launcher open for a minute, then try again.";
constexpr std::string_view kChecksFailed = "the server's checks did not pass.";

constexpr std::array<CodeText, 9> kIneligibleReasons = {{
    {"HOST_COOLDOWN", "it is cooling down after a session that failed."},
    {"HOST_MEMORY_LOW", "it has too little free memory."},
    {"HOST_PRESENCE_STALE", kNotReportedRecently},
    {"HOST_PRESENCE_MISSING", kNotReportedRecently},
    {"HOST_CPU_UNSUITABLE", "its processor is busy or the PC is in power saver."},
    {"HOST_CONSENT_REQUIRED", "hosting has not been agreed on this PC."},
    {"HOST_LAUNCHER_OUTDATED", "this launcher is too old to host. Update it."},
    {"HOST_NETWORK_UNSUITABLE", "its connection is too slow for hosting."},
    {"HOST_RUNTIME_UNVERIFIED", "its game files are not verified. Repair the installation."},
}};

template <std::size_t N>
const CodeText* find_text(const std::array<CodeText, N>& table, std::string_view code) {
  // The match is exact, including case; an unknown code gives null and leaves the fallback to the
  // caller.
  const auto it = std::ranges::find(table, code, &CodeText::code);
  return it == table.end() ? nullptr : &*it;
}

// The member's text when it is a string; none for any other type or when absent.
std::optional<std::string> string_member(const core::Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Status 0 and an empty code mark that no answer came. The message is then what
// realm_hosting_error_text shows.
RealmApiError unanswered(std::string sentence) {
  return RealmApiError{.code = {}, .message = std::move(sentence), .reason = {}, .status = 0};
}

backend::Request json_post(std::string url, const core::OrderedJson& body) {
  backend::Request request = backend::make_request(backend::Method::post, std::move(url));
  backend::set_json_body(request, body);
  return request;
}

[[nodiscard]] RealmAnswer realm_call(const backend::OfficialBackend& app,
                                     const backend::Request& request) {
  auto sent = backend::send_official_authorised(app, request, kRealmServerUnreachable);
  if (!sent) return std::unexpected(unanswered(std::move(sent.error())));
  return realm_backend_error(*std::move(sent));
}

}  // namespace

RealmAnswer realm_backend_get(const backend::OfficialBackend& app, std::string_view path) {
  return realm_call(app,
                    backend::make_request(backend::Method::get, backend::official_url(app, path)));
}

RealmAnswer realm_backend_post(const backend::OfficialBackend& app, std::string_view path,
                               const core::OrderedJson& body) {
  return realm_call(app, json_post(backend::official_url(app, path), body));
}

// Reads a refusal of the form {"error": {"code", "message", "reason"}}. Each field is optional and
// is ignored when it is not a string.
RealmAnswer realm_backend_error(backend::Response answer) {
  if (answer.success()) return answer;
  // A body that did not arrive whole is not read: its cut-off text is no error object.
  const std::string_view body = answer.body_complete ? std::string_view(answer.body) : "";
  const auto document = backend::parse_strict_json(body);
  const core::Json none;
  // A body that does not parse, is no object or has no "error" leaves a null value here, so code
  // and reason stay empty and the status still tells what happened.
  const core::Json& value = document ? document->value : none;
  const core::Json* error = &none;
  if (value.is_object()) {
    if (const auto it = value.find("error"); it != value.end()) error = &*it;
  }

  RealmApiError failure;
  // The deactivation sentence takes the place of the backend's message, while code and reason are
  // still read.
  if (auto deactivated = backend::account_deactivated_message(*error)) {
    failure.message = *std::move(deactivated);
  } else {
    failure.message = string_member(*error, "message").value_or("");
  }
  failure.code = string_member(*error, "code").value_or("");
  failure.reason = string_member(*error, "reason");
  // Clamped before narrowing to 16 bits: 70000 becomes 65535, where a plain cast would give 4464,
  // and a negative status becomes 0.
  failure.status = static_cast<std::uint16_t>(std::clamp(answer.status, 0L, 65535L));
  return std::unexpected(std::move(failure));
}

// The launcher's own sentence for a known code wins over the backend's message. Unknown codes show
// that message, and an empty message falls back to the status.
std::string realm_hosting_error_text(const RealmApiError& error) {
  if (const CodeText* known = find_text(kCodeSentences, error.code)) {
    return std::string(known->sentence);
  }
  if (error.code == kIneligibleCode) {
    const CodeText* reason = error.reason ? find_text(kIneligibleReasons, *error.reason) : nullptr;
    // HOST_MEMORY_LOW gives "This PC cannot host the realm right now: it has too little free
    // memory." A missing or unknown reason ends with kChecksFailed instead.
    return fmt::format("{}{}", kIneligiblePrefix,
                       reason != nullptr ? reason->sentence : kChecksFailed);
  }
  if (!error.message.empty()) return error.message;
  return fmt::format("The server refused the request (status {}).", error.status);
}

// Takes a complete URL, not a path. Only a failed send is an error here: a response with status
// 404 comes back as a value, so the caller must check the status.
std::expected<backend::Response, std::string> send_hub_peer_request(
    const backend::OfficialBackend& app, std::string_view url, const core::OrderedJson& body) {
  return backend::send_official_authorised(app, json_post(std::string(url), body),
                                           kHubPeerListUnreachable);
}

}  // namespace ql::coop
