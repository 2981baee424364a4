// The official backend as the features that always talk to it see it, whatever server is
// selected (the realm directory, realm presence, realm hosting and the co-op transport): the
// official client, the settings it is built from, and the official server's access tokens.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "backend/authorised.hpp"
#include "backend/clients.hpp"
#include "config/settings.hpp"

namespace ql::backend {

struct OfficialBackend {
  BackendClients& clients;
  const config::BackendSettings& settings;
  TokenProvider& tokens;
};

// `path` (beginning "/launcher/v1/") on the official backend.
std::string official_url(const OfficialBackend& backend, std::string_view path);

// Sends `request` through the official client with the official server's bearer token, once
// more with a refreshed token after a 401 or 403 (the second answer stands whatever it is). The
// failure is the token, client or refresh sentence, or `not_sent` when no answer arrived.
[[nodiscard]] std::expected<Response, std::string> send_official_authorised(
    const OfficialBackend& backend, const Request& request, std::string_view not_sent);

}  // namespace ql::backend
