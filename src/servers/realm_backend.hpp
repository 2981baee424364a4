// What the realm directory and realm presence need of the backend: the official client, the
// settings it is built from, and the official server's access tokens. Both always talk to the
// official backend, whatever server is selected.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "backend/authorised.hpp"
#include "backend/clients.hpp"
#include "config/settings.hpp"

namespace ql::servers {

struct RealmBackend {
  backend::BackendClients& clients;
  const config::BackendSettings& settings;
  backend::TokenProvider& tokens;
};

// `path` (beginning "/launcher/v1/") on the official backend.
std::string official_url(const RealmBackend& backend, std::string_view path);

// Sends `request` through the official client with the official server's bearer token, once
// more with a refreshed token after a 401 or 403 (the second answer stands whatever it is). The
// failure is the token, client or refresh sentence, or `not_sent` when no answer arrived.
std::expected<backend::Response, std::string> send_official_authorised(
    const RealmBackend& backend, const backend::Request& request, std::string_view not_sent);

}  // namespace ql::servers
