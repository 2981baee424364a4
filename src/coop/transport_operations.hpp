// What co-op sessions call to drive the ICE transport (interfaces 2 and 3): each wrapper fetches
// the loaded module's IceTransportOps, runs one operation and turns its outcome into what the
// caller needs. Read loops are bounded so that a long backlog cannot hold the caller.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "coop/transport_module.hpp"

namespace ql::coop {

// A wait answers the readiness line, a time-out (worded by the caller) or a sentence.
struct IceReady {
  enum class Kind { ready, timed_out };
  Kind kind = Kind::ready;
  std::string line{};
};

// Host start: the admission key, bridge.conf, capability.secret, ticket.secret (only when the
// host also plays) and transport.secret, as full paths.
[[nodiscard]] std::expected<std::int32_t, std::string> start_ice_host(
    TransportModule& module, const std::filesystem::path& admission_key,
    const std::filesystem::path& bridge_config, const std::filesystem::path& capability,
    const std::optional<std::filesystem::path>& ticket,
    const std::filesystem::path& transport_secret);
[[nodiscard]] std::expected<std::int32_t, std::string> start_ice_join(
    TransportModule& module, const std::filesystem::path& first,
    const std::filesystem::path& second, const std::filesystem::path& third,
    const std::filesystem::path& fourth);
[[nodiscard]] std::expected<IceReady, std::string> wait_ice_ready(TransportModule& module,
                                                                  std::int32_t session,
                                                                  std::chrono::nanoseconds timeout);
bool ice_session_running(TransportModule& module, std::int32_t session);
bool stop_ice_session(TransportModule& module, std::int32_t session);
// -1 when the ICE transport is unavailable.
std::int32_t ice_last_result(TransportModule& module, std::int32_t session);
bool submit_ice_signal(TransportModule& module, std::int32_t session,
                       const std::string& sender_account, const std::string& kind,
                       const std::string& data);
bool add_hub_peer(TransportModule& module, std::int32_t session, const std::string& account,
                  std::uint64_t peer_id, const std::string& transport_key);
// Removes the peer with the reason "not_expected".
void remove_hub_peer(TransportModule& module, std::int32_t session, const std::string& account);

}  // namespace ql::coop
