// The production surroundings of Play: the accounts' session generations and refresh behind
// launch::LaunchAccounts, the selected server of the server list as the launch reads it, the
// install jobs, the signed runtime files installed under the runtime install lock (the one the
// update commands and the prefetch take), realm presence started and stopped with a game on a
// realm, the game's jobs and exit hooks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "app/owners.hpp"
#include "coop/coop_switch.hpp"
#include "coop/presence.hpp"
#include "coop/transport_module.hpp"
#include "launch/game_exit_watch.hpp"
#include "launch/secure_launch.hpp"
#include "platform/game_job.hpp"
#include "runtime/runtime_state.hpp"
#include "servers/realm_presence.hpp"
#include "servers/selected_game.hpp"

namespace ql::app {

class SecureLaunchWiring {
 public:
  // `game_exited` emits "game-exited" with the game's exit code; the started games are watched
  // by the launch owner's watchers. The owners outlive this object; destroying it stops those
  // watchers (the games it started that still run end, and their exits are recorded) before the
  // hooks they call go.
  SecureLaunchWiring(LauncherOwners& owners, std::function<void(std::uint32_t)> game_exited);
  ~SecureLaunchWiring();
  SecureLaunchWiring(const SecureLaunchWiring&) = delete;
  SecureLaunchWiring& operator=(const SecureLaunchWiring&) = delete;

  launch::SecureLaunchEnv& env() { return env_; }
  // Stops and joins the realm presence threads (the last launch's without its leave: the
  // launcher is closing) and shuts the co-op transport module down. The games' exit watchers
  // stop with their owner, or when this object ends.
  void stop();
  // The co-op steps of Play wired to a stand-in because co-op is not built yet, by name.
  std::vector<std::string_view> stand_ins() const;
  // The co-op switch and the transport module that Play starts.
  coop::CoopSwitch& coop_switch() { return *coop_switch_; }
  coop::TransportModule& transport() { return *transport_; }

 private:
  class Accounts;
  std::unique_ptr<Accounts> accounts_;
  // The signed artifact manifests' cache and rollback sequence.
  std::unique_ptr<runtime::RuntimeState> runtime_state_;
  std::unique_ptr<coop::TransportModule> transport_;
  std::unique_ptr<coop::CoopSwitch> coop_switch_;
  // The host settings view's reading of the switch and the last presence check, bound to the
  // co-op owner while this object lives.
  std::unique_ptr<coop::CoopHostStatus> host_status_;
  std::unique_ptr<servers::RealmPresence> presence_;
  launch::SecureLaunchEnv env_;
  coop::CoopOwner& coop_;
  launch::GameExitWatchers& watchers_;
};

}  // namespace ql::app
