#include "auth/provider_flows.hpp"

#include <nlohmann/json.hpp>

namespace ql::auth {

void ProviderFlows::attach(ProviderShell& shell) {
  std::unique_lock lock(shell_mutex_);
  shell_ = &shell;
}

void ProviderFlows::stop() {
  google_.stop();
  std::unique_lock lock(shell_mutex_);
  shell_ = nullptr;
}

void ProviderFlows::emit(std::string_view event, const nlohmann::json& payload) {
  std::shared_lock lock(shell_mutex_);
  if (shell_ != nullptr) shell_->emit(event, payload);
}

std::expected<void, std::string> ProviderFlows::open_in_browser(std::string_view url) {
  std::shared_lock lock(shell_mutex_);
  if (shell_ == nullptr) return std::unexpected(std::string("The browser is not available."));
  return shell_->open_in_browser(url);
}

}  // namespace ql::auth

#include "backend/authorised.hpp"
#include "backend/calls.hpp"
#include "backend/clients.hpp"

namespace ql::auth {

std::expected<backend::SendResult, std::string> post_official_authorised(
    Sessions& sessions, std::string_view path, const backend::OrderedJson& body,
    std::optional<std::string_view> accept_language) {
  const SessionsEnv& env = sessions.env();
  const auto target = backend::BackendTarget::official();
  auto client = backend::get_backend_client(*env.clients, *env.settings, target);
  if (!client) return std::unexpected(std::move(client.error()));
  auto request = backend::make_request(
      backend::Method::post, backend::base_url(target, *env.settings) + std::string(path));
  if (accept_language) backend::set_accept_language(request, *accept_language);
  backend::set_json_body(request, body);
  return backend::send_authorised(*client, sessions, target, request);
}

}  // namespace ql::auth
