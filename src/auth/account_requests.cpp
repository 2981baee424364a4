/*
 * Builds a JSON POST for a backend target and sends it through that target's client. Failures come
 * in two layers: the outer error means that no client could be had, while a failed send sits
 * inside the returned SendResult, where note_send_failure looks for it.
 */
#include "auth/account_requests.hpp"

#include <iostream>

#include "backend/calls.hpp"
#include "backend/clients.hpp"

namespace ql::auth {

backend::Request account_json_request(const SessionsEnv& env, const backend::BackendTarget& target,
                                      std::string_view path, const backend::OrderedJson& body,
                                      std::optional<std::string_view> accept_language) {
  // Plain concatenation: no slash is put between base and path, so one of them has to supply it.
  auto request = backend::make_request(
      backend::Method::post, backend::base_url(target, *env.settings) + std::string(path));
  if (accept_language) backend::set_accept_language(request, *accept_language);
  backend::set_json_body(request, body);
  return request;
}

std::expected<backend::SendResult, std::string> post_account_json(
    Sessions& sessions, const backend::BackendTarget& target, std::string_view path,
    const backend::OrderedJson& body, std::optional<std::string_view> accept_language) {
  const SessionsEnv& env = sessions.env();
  auto client = backend::get_backend_client(*env.clients, *env.settings, target);
  if (!client) return std::unexpected(std::move(client.error()));
  return client->send(account_json_request(env, target, path, body, accept_language));
}

void note_send_failure(const backend::SendResult& sent, std::string_view tag) {
  // The tag is printed directly before the detail, so it must bring its own separator.
  if (!sent) std::cerr << tag << sent.error().detail << '\n';
}

}  // namespace ql::auth
