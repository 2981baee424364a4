// The unauthorised account requests of the sign-in flows: a JSON POST to the target's backend
// through its shared client, with or without Accept-Language. The body carries what the player
// typed; it is never logged.
#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "auth/sessions.hpp"
#include "backend/http_client.hpp"
#include "backend/strict_json.hpp"
#include "backend/target.hpp"

namespace ql::auth {

// POST <base><path> with the JSON body (and Accept-Language when given), to be sent.
backend::Request account_json_request(const SessionsEnv& env, const backend::BackendTarget& target,
                                      std::string_view path, const backend::OrderedJson& body,
                                      std::optional<std::string_view> accept_language);

// The answer (or the send failure) of POST <base><path>; the client's own sentence when it cannot
// be built.
[[nodiscard]] std::expected<backend::SendResult, std::string> post_account_json(
    Sessions& sessions, const backend::BackendTarget& target, std::string_view path,
    const backend::OrderedJson& body, std::optional<std::string_view> accept_language);

// Writes "<tag><the failure's detail>" to the standard error stream when no answer arrived.
void note_send_failure(const backend::SendResult& sent, std::string_view tag);

}  // namespace ql::auth
