// The co-op sessions of the player-host registry as the control messages reach them: lookups
// under the registry's lock, and the transport module, the realm notice, the host-lost signal
// and the session starts through hooks, each called after the lock is released.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "coop/control_loop.hpp"
#include "coop/host_checks.hpp"
#include "coop/realm/host_state.hpp"
#include "coop/session/registry.hpp"

namespace ql::coop {

// Without a session start hook a start fails with kCoopOffForLauncher.
struct RegistryControlHooks {
  // Hands a signal to the module's ICE transport session `handle`; whether the module took it.
  std::function<bool(std::uint32_t handle, std::string_view from_account_id, std::string_view kind,
                     std::string_view data)>
      submit_ice_signal = {};
  std::function<void(std::string_view reason)> emit_realm_notice = {};
  std::function<void(std::string_view reason)> signal_host_lost = {};
  std::function<std::expected<void, std::string>(std::string_view access_token,
                                                 std::string_view session_id)>
      bootstrap_host_session = {};
  std::function<std::expected<void, std::string>(std::string& access_token,
                                                 const ControlMessage& message)>
      join_session = {};
};

class RegistryControlSessions final : public ControlSessions, private PlayerHostSessionCount {
 public:
  RegistryControlSessions(PlayerHostRegistry& registry, RealmHosting& hosting,
                          RegistryControlHooks hooks)
      : registry_(registry), hosting_(hosting), hooks_(std::move(hooks)) {}

  bool is_registered(std::string_view session_id) override {
    return registry_.is_player_host_session_registered(session_id);
  }
  bool submit_ice_signal(std::string_view session_id, std::uint32_t generation,
                         std::string_view from_account_id, std::string_view kind,
                         std::string_view data) override;
  [[nodiscard]] std::expected<void, std::string> stop_session(std::string_view session_id,
                                                              std::uint32_t generation) override {
    return registry_.stop_player_host_session(session_id, generation);
  }
  bool request_peer_refresh(std::string_view session_id, std::uint32_t generation) override {
    return registry_.request_peer_refresh(session_id, generation);
  }
  std::optional<std::string> host_busy_reason() override {
    return realm_host_busy_reason(hosting_, *this);
  }
  void emit_realm_notice(std::string_view reason) override;
  void signal_host_lost(std::string_view reason) override;
  [[nodiscard]] std::expected<void, std::string> bootstrap_host_session(
      std::string_view access_token, std::string_view session_id) override;
  [[nodiscard]] std::expected<void, std::string> join_session(
      std::string& access_token, const ControlMessage& message) override;

 private:
  std::size_t player_host_session_count() override {
    return registry_.player_host_sessions_snapshot().size();
  }

  PlayerHostRegistry& registry_;
  RealmHosting& hosting_;
  RegistryControlHooks hooks_;
};

}  // namespace ql::coop
