// The co-op background threads as the launcher runs them: the control loop, once its
// surroundings are bound, and the client-world watch, which returns at once until the co-op
// sessions are built. Also the launcher's surroundings of the control loop and presence.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

#include "backend/clients.hpp"
#include "backend/official_backend.hpp"
#include "config/settings.hpp"
#include "coop/background_threads.hpp"
#include "coop/control_loop.hpp"
#include "coop/presence.hpp"
#include "coop/realm/host_state.hpp"
#include "install/install_state.hpp"
#include "logs/session_log_state.hpp"
#include "platform/folders.hpp"

namespace ql::coop {

class ControlLoopThreads : public BackgroundThreads {
 public:
  // The control loop's body from now on; an unbound loop returns at once.
  void bind_control_loop(std::function<void(std::stop_token)> loop);
  void client_world_ready_thread(std::stop_token) override {}
  void p2p_control_thread(std::stop_token stop) override;

 private:
  std::mutex mutex_;
  std::function<void(std::stop_token)> loop_;  // guarded by mutex_
};

// What the launcher hands the control loop.
struct CoopControlParts {
  backend::BackendClients& clients;
  const config::Settings& settings;
  backend::TokenProvider& tokens;
  const platform::KnownFolders& folders;
  install::InstallState& install;
  logs::SessionLogState& session_logs;
  RealmHosting& realm_hosting;
  PresenceState& presence;
  const std::atomic<std::uint32_t>& launched_game_pid;
};

// The control loop over the launcher's state. Until the co-op switch, the transport module and
// the co-op sessions are built, co-op counts as off (the loop waits and asks again), no module is
// loaded, no session is registered, and a session start fails with "Co-op is off for this
// launcher.".
class CoopControl {
 public:
  explicit CoopControl(CoopControlParts parts);
  CoopControl(const CoopControl&) = delete;
  CoopControl& operator=(const CoopControl&) = delete;
  ~CoopControl();

  void run(std::stop_token stop);

 private:
  struct Wiring;
  std::unique_ptr<Wiring> wiring_;
};

}  // namespace ql::coop
