// What the web UI asks about a backend: the service status of a server (no sign-in needed) and
// the signed-in account's policy there (an authorised request with one repeat after 401/403).
#pragma once
#include <expected>
#include <string>

#include "auth/sessions.hpp"
#include "backend/records.hpp"
#include "backend/target.hpp"

namespace ql::auth {

// GET <base>/launcher/v1/status without Authorization.
[[nodiscard]] std::expected<backend::NativeServerStatus, std::string> check_service_health(
    Sessions& sessions, const backend::BackendTarget& target);

// GET <base>/launcher/v1/policy with the server's access token.
[[nodiscard]] std::expected<backend::NativePolicy, std::string> fetch_account_policy(
    Sessions& sessions, const backend::BackendTarget& target);

}  // namespace ql::auth
