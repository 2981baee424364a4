/*
 * Ties the official target to its settings, client and tokens, so that callers supply just a path
 * or a request.
 */
#include "backend/official_backend.hpp"

namespace ql::backend {

std::string official_url(const OfficialBackend& backend, std::string_view path) {
  return base_url(BackendTarget::official(), backend.settings) + std::string(path);
}

std::expected<Response, std::string> send_official_authorised(const OfficialBackend& backend,
                                                              const Request& request,
                                                              std::string_view not_sent) {
  const auto official = BackendTarget::official();
  auto client = get_official_client(backend.clients, backend.settings);
  if (!client) return std::unexpected(std::move(client.error()));
  auto sent = send_authorised(*client, backend.tokens, official, request);
  if (!sent) return std::unexpected(std::move(sent.error()));
  // An empty inner value means that no answer arrived; token, client and refresh errors have
  // already left above with their own sentences.
  if (!*sent) return std::unexpected(std::string(not_sent));
  return **std::move(sent);
}

}  // namespace ql::backend
