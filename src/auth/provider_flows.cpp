/*
 * Passes events and browser requests from the sign-in flows to the attached shell, and sends
 * authorised posts to the official backend. A shared mutex guards the shell pointer: users hold it
 * shared for the whole call, while attach and stop take it exclusively.
 */
#include "auth/provider_flows.hpp"

#include <nlohmann/json.hpp>

namespace ql::auth {

void ProviderFlows::attach(ProviderShell& shell) {
  std::unique_lock lock(shell_mutex_);
  shell_ = &shell;
}

void ProviderFlows::stop() {
  // Comes before the lock: listeners that are ending may still emit, which needs the shared lock
  // and the shell. Joining them while holding the exclusive lock would deadlock.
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

#include "auth/account_requests.hpp"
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
  return backend::send_authorised(*client, sessions, target,
                                  account_json_request(env, target, path, body, accept_language));
}

}  // namespace ql::auth
