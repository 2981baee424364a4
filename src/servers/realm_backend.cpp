/*
 * Builds URLs and sends requests for the official backend, whichever server the player has
 * selected. A failure is passed on as a sentence, and an answer as it came.
 */
#include "servers/realm_backend.hpp"

namespace ql::servers {

std::string official_url(const RealmBackend& backend, std::string_view path) {
  return backend::base_url(backend::BackendTarget::official(), backend.settings) +
         std::string(path);
}

std::expected<backend::Response, std::string> send_official_authorised(
    const RealmBackend& realm, const backend::Request& request, std::string_view not_sent) {
  const auto official = backend::BackendTarget::official();
  auto client = backend::get_official_client(realm.clients, realm.settings);
  if (!client) return std::unexpected(std::move(client.error()));
  auto sent = backend::send_authorised(*client, realm.tokens, official, request);
  if (!sent) return std::unexpected(std::move(sent.error()));
  // An empty optional means no answer arrived; an answer with a refusing status is still returned.
  if (!*sent) return std::unexpected(std::string(not_sent));
  return **std::move(sent);
}

}  // namespace ql::servers
