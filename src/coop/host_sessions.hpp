// What the exit handling and the window rebuild ask of the co-op sessions: whether a hosted
// session runs, stopping and draining every hosted session, and unloading the transport module.
#pragma once

#include <chrono>
#include <cstdint>

namespace ql::coop {

class HostSessions {
 public:
  virtual ~HostSessions() = default;
  // Whether a hosted co-op session runs.
  virtual bool find_running_host_session() = 0;
  // Asks every hosted session to stop; answers how many were asked (0 when the registry's lock
  // is marked).
  virtual std::uint32_t stop_all_player_host_sessions() = 0;
  // Waits until no hosted session is registered; false when the time ran out with sessions
  // left (a marked registry counts as empty).
  virtual bool wait_player_host_sessions_gone(std::chrono::milliseconds limit) = 0;
  // Shuts the transport module down and unloads it, when one is loaded; reports no failure.
  virtual void shutdown_transport_module() = 0;
};

}  // namespace ql::coop
