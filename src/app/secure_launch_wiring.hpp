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
#include "launch/secure_launch.hpp"
#include "platform/game_job.hpp"
#include "servers/realm_presence.hpp"
#include "servers/selected_game.hpp"

namespace ql::app {

class SecureLaunchWiring {
 public:
  // `game_exited` emits "game-exited" with the game's exit code. The owners outlive this object;
  // destroying it ends the games it started that still run and waits for their exits to be
  // recorded.
  SecureLaunchWiring(LauncherOwners& owners, std::function<void(std::uint32_t)> game_exited);
  ~SecureLaunchWiring();
  SecureLaunchWiring(const SecureLaunchWiring&) = delete;
  SecureLaunchWiring& operator=(const SecureLaunchWiring&) = delete;

  launch::SecureLaunchEnv& env() { return env_; }
  // Stops and joins the realm presence threads (the last launch's without its leave: the
  // launcher is closing). The games' exit watchers end when this object does.
  void stop();
  // The co-op steps of Play wired to a stand-in because co-op is not built yet, by name.
  std::vector<std::string_view> stand_ins() const;

 private:
  class Accounts;
  std::unique_ptr<Accounts> accounts_;
  std::unique_ptr<servers::RealmPresence> presence_;
  launch::SecureLaunchEnv env_;
  // Last, so that the games' watchers end before what their hooks use.
  std::unique_ptr<launch::GameExitWatchers> watchers_;
};

}  // namespace ql::app
