#include "backend/clients.hpp"

namespace ql::backend {

namespace {

[[nodiscard]] std::expected<BackendClient, std::string> get_or_build(
    BackendClients::Slot& slot, const config::BackendSettings& settings, int max_redirects) {
  // Built under the slot's lock: concurrent first callers wait for the one build (parsing the
  // trusted roots is the costly part) and then share its client.
  std::lock_guard lock(slot.mutex);
  if (slot.client) return *slot.client;
  auto built = BackendClient::build(client_options(settings, max_redirects));
  if (!built) return std::unexpected(std::string(kClientBuildFailed));
  slot.client = std::move(*built);
  return *slot.client;
}

}  // namespace

ClientOptions client_options(const config::BackendSettings& settings, int max_redirects) {
  ClientOptions o;
  o.connect_timeout = settings.connect_timeout;
  o.header_timeout = settings.header_timeout;
  o.body_timeout = settings.body_timeout;
  o.max_redirects = max_redirects;
  o.extra_ca_pem = settings.extra_ca_pem;
  return o;
}

std::expected<BackendClient, std::string> get_official_client(
    BackendClients& clients, const config::BackendSettings& settings) {
  return get_or_build(clients.official, settings, kOfficialMaxRedirects);
}

std::expected<BackendClient, std::string> get_backend_client(
    BackendClients& clients, const config::BackendSettings& settings, const BackendTarget& target) {
  if (target.is_official()) return get_official_client(clients, settings);
  return get_or_build(clients.custom, settings, 0);
}

}  // namespace ql::backend
