// Co-op parts with nothing to do, for a co-op owner in tests: no background work, no hosted
// session, no transport module.
#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>

#include "coop/background_threads.hpp"
#include "coop/host_sessions.hpp"

namespace ql::testing {

class IdleCoopParts final : public coop::BackgroundThreads, public coop::HostSessions {
 public:
  void client_world_ready_thread(std::stop_token) override {}
  void p2p_control_thread(std::stop_token) override {}
  bool find_running_host_session() override { return false; }
  std::uint32_t stop_all_player_host_sessions() override { return 0; }
  bool wait_player_host_sessions_gone(std::chrono::milliseconds) override { return true; }
  void shutdown_transport_module() override {}
};

}  // namespace ql::testing
