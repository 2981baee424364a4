/*
 * Passes control messages on to co-op sessions through the registry and a set of optional hooks. A
 * signal is first matched to a transport handle by session id and generation, then given to the
 * module. Without their hook, signals answer false, notices are dropped and session starts return
 * an error.
 */
#include "coop/registry_control.hpp"

namespace ql::coop {

bool RegistryControlSessions::submit_ice_signal(std::string_view session_id,
                                                std::uint32_t generation,
                                                std::string_view from_account_id,
                                                std::string_view kind, std::string_view data) {
  // The handle is looked up under the registry's lock; the module is called after it.
  const auto handle = registry_.running_transport_handle(session_id, generation);
  // An unknown session, another generation, a handle not yet set and a missing hook all give the
  // same false. The handle is tested for presence, so a handle of 0 still counts.
  if (!handle || !hooks_.submit_ice_signal) return false;
  return hooks_.submit_ice_signal(*handle, from_account_id, kind, data);
}

void RegistryControlSessions::emit_realm_notice(std::string_view reason) {
  if (hooks_.emit_realm_notice) hooks_.emit_realm_notice(reason);
}

void RegistryControlSessions::signal_host_lost(std::string_view reason) {
  if (hooks_.signal_host_lost) hooks_.signal_host_lost(reason);
}

std::expected<void, std::string> RegistryControlSessions::bootstrap_host_session(
    std::string_view access_token, std::string_view session_id) {
  if (!hooks_.bootstrap_host_session) return std::unexpected(std::string(kCoopOffForLauncher));
  return hooks_.bootstrap_host_session(access_token, session_id);
}

std::expected<void, std::string> RegistryControlSessions::join_session(
    std::string& access_token, const ControlMessage& message) {
  if (!hooks_.join_session) return std::unexpected(std::string(kCoopOffForLauncher));
  return hooks_.join_session(access_token, message);
}

}  // namespace ql::coop
