// The bodies of the two co-op background threads that the setup hook starts once per process:
// the client-world watch and the control loop. Each returns once `stop` is requested: the co-op
// owner, which owns and joins the threads, requests it with p2p_control_stop and when it stops.
#pragma once

#include <stop_token>

namespace ql::coop {

class BackgroundThreads {
 public:
  virtual ~BackgroundThreads() = default;
  // Waits for the game's world-ready signal and reports presence.
  virtual void client_world_ready_thread(std::stop_token stop) = 0;
  // Runs the co-op control loop.
  virtual void p2p_control_thread(std::stop_token stop) = 0;
};

}  // namespace ql::coop
