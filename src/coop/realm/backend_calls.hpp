// The realm hosting calls to the official backend. Every call goes to the official backend,
// whatever server the player has selected, with the official server's access token; after a 401
// or 403 answer the cached token is dropped, the session renewed once and the request sent once
// more, and that second answer stands. Every failure is one RealmApiError: the backend's own
// error code, message and reason, or the sentence of a request that got no answer.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "backend/official_backend.hpp"
#include "backend/response.hpp"
#include "backend/strict_json.hpp"

namespace ql::coop {

inline constexpr std::string_view kRealmServerUnreachable =
    "Couldn't reach the Velmora Games server.";
inline constexpr std::string_view kHubPeerListUnreachable = "Couldn't read the hub's peer list.";

// The failure of a realm hosting call.
struct RealmApiError {
  // The backend's `error.code`; empty when the answer had none (or not as a string) and when no
  // answer arrived.
  std::string code;
  // What to show when the code has no sentence of its own: the sentence of a request that got
  // no answer; for an error answer the deactivation sentence (ACCOUNT_DEACTIVATED), else the
  // backend's `error.message`, else empty.
  std::string message;
  // The backend's `error.reason` when it is a string (an empty one too).
  std::optional<std::string> reason;
  // The HTTP status of the error answer; 0 when no answer arrived.
  std::uint16_t status = 0;

  bool operator==(const RealmApiError&) const = default;
};

// A call's outcome: the answer, with a status from 200 to 299, or the failure.
using RealmAnswer = std::expected<backend::Response, RealmApiError>;

// GET of `path` (beginning "/launcher/v1/") on the official backend; the address is the official
// backend's base address immediately followed by `path`, nothing added and nothing encoded.
[[nodiscard]] RealmAnswer realm_backend_get(const backend::OfficialBackend& app,
                                            std::string_view path);
// POST of the JSON `body` (sent as application/json, an empty object too) to `path`.
[[nodiscard]] RealmAnswer realm_backend_post(const backend::OfficialBackend& app,
                                             std::string_view path, const core::OrderedJson& body);

// The answer itself when its status is from 200 to 299, else the failure read from its error
// body {"error": {"code", "message", "reason"}} (each member taken only when it is a string; a
// body that is empty, cut short or not JSON reads as no error object).
[[nodiscard]] RealmAnswer realm_backend_error(backend::Response answer);

// The one sentence the host panel shows for a failure: the sentence of a known code (compared
// exactly), else the failure's own message, else "The server refused the request (status N).".
std::string realm_hosting_error_text(const RealmApiError& error);

// The hub peer list request: POST of the JSON `body` to the full address `url`, authorised and
// renewed like the calls above. The answer whatever its status, or the token or renewal
// sentence, or kHubPeerListUnreachable when no answer arrived; the caller reads both.
[[nodiscard]] std::expected<backend::Response, std::string> send_hub_peer_request(
    const backend::OfficialBackend& app, std::string_view url, const core::OrderedJson& body);

}  // namespace ql::coop
