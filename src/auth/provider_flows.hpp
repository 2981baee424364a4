// The state of the provider sign-in flows (Google and Discord, sign-in and linking) for the life
// of the process, and what they need of the desktop shell: emitting an event to the web UI and
// opening a URL in the player's browser. The composition root creates one and attaches the shell
// once it exists; before that, events are dropped and the browser cannot be opened.
#pragma once

#include <expected>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "auth/discord_pkce.hpp"
#include "auth/loopback_listener.hpp"
#include "auth/sessions.hpp"
#include "backend/http_client.hpp"
#include "backend/strict_json.hpp"
#include "core/task_runtime.hpp"

namespace ql::auth {

class ProviderShell {
 public:
  virtual ~ProviderShell() = default;
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
  [[nodiscard]] virtual std::expected<void, std::string> open_in_browser(std::string_view url) = 0;
};

class ProviderFlows {
 public:
  ProviderFlows(Sessions& sessions, core::TaskRuntime& runtime)
      : sessions_(sessions), runtime_(runtime) {}
  ProviderFlows(const ProviderFlows&) = delete;
  ProviderFlows& operator=(const ProviderFlows&) = delete;

  void attach(ProviderShell& shell);
  // Ends the waiting Google listener and joins the listeners' threads (they report first), then
  // forgets the shell.
  void stop();
  // A failed emission is ignored.
  void emit(std::string_view event, const nlohmann::json& payload);
  [[nodiscard]] std::expected<void, std::string> open_in_browser(std::string_view url);

  // The Google listener's limits (tests shorten them).
  LoopbackLimits google_limits;

  Sessions& sessions() { return sessions_; }
  core::TaskRuntime& runtime() { return runtime_; }
  GoogleLoopback& google() { return google_; }
  DiscordVerifiers& discord() { return discord_; }

 private:
  Sessions& sessions_;
  core::TaskRuntime& runtime_;
  std::shared_mutex shell_mutex_;
  ProviderShell* shell_ = nullptr;
  DiscordVerifiers discord_;
  // Last, so that its listeners end (and report) while the rest still exists.
  GoogleLoopback google_;
};

}  // namespace ql::auth

namespace ql::auth {

// POST <official base><path> with the official session's bearer token and a JSON body; after a
// 401 or 403 once more with a refreshed token. The outer failure is the token's sentence or the
// client's; the inner result is the last send, for the caller's own reading.
[[nodiscard]] std::expected<backend::SendResult, std::string> post_official_authorised(
    Sessions& sessions, std::string_view path, const backend::OrderedJson& body,
    std::optional<std::string_view> accept_language = std::nullopt);

}  // namespace ql::auth
