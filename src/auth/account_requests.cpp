#include "auth/account_requests.hpp"

#include <iostream>

#include "backend/calls.hpp"
#include "backend/clients.hpp"

namespace ql::auth {

std::expected<backend::SendResult, std::string> post_account_json(
    Sessions& sessions, const backend::BackendTarget& target, std::string_view path,
    const backend::OrderedJson& body, std::optional<std::string_view> accept_language) {
  const SessionsEnv& env = sessions.env();
  auto client = backend::get_backend_client(*env.clients, *env.settings, target);
  if (!client) return std::unexpected(std::move(client.error()));
  auto request = backend::make_request(
      backend::Method::post, backend::base_url(target, *env.settings) + std::string(path));
  if (accept_language) backend::set_accept_language(request, *accept_language);
  backend::set_json_body(request, body);
  return client->send(request);
}

void note_send_failure(const backend::SendResult& sent, std::string_view tag) {
  if (!sent) std::cerr << tag << sent.error().detail << '\n';
}

}  // namespace ql::auth
