// What a command body works with and answers: the context it runs in, its reply, and who owns
// its work.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "auth/accounts_owner.hpp"
#include "config/settings.hpp"
#include "coop/coop_owner.hpp"
#include "core/core_owner.hpp"
#include "install/install_owner.hpp"
#include "install/jobs/folder_picker.hpp"
#include "launch/launch_owner.hpp"
#include "launch/secure_launch.hpp"
#include "launch/session_history.hpp"
#include "platform/clock.hpp"
#include "platform/folders.hpp"
#include "runtime/runtime_owner.hpp"
#include "servers/servers_owner.hpp"

namespace ql::commands {

// What a command body may use: the subsystems' owners, and what the composition root adds
// around them (the shell's folder dialog and file-manager opener, Play's surroundings). Built
// once by the composition root; everything it refers to lives as long as the process. A
// subsystem that is not built yet is there as its stand-in.
struct Context {
  const config::Settings& settings;
  const platform::KnownFolders& folders;
  const platform::Clock& clock;
  core::CoreOwner& core;
  coop::CoopOwner& coop;
  launch::LaunchOwner& launch;
  servers::ServersOwner& servers;
  install::InstallOwner& install;
  auth::AccountsOwner& accounts;
  runtime::RuntimeOwner& runtime;
  // The shell's folder dialog: none picked (a cancel) while no shell exists.
  install::FolderPicker& folder_picker;
  // Opens a folder in the system's file manager: fails while no shell exists.
  const launch::FolderOpener& open_folder;
  // What Play works with.
  const launch::SecureLaunchEnv& secure_launch;
};

// Where the server list lives, for the commands' jobs.
inline servers::ServersEnv servers_env(const Context& context) {
  return context.servers.env();
}

// A command's failure: its own English sentence, or "the blocking job ended without a result",
// which the dispatcher answers with the command family's "The … stopped unexpectedly." text.
struct Failure {
  std::string message;
  bool job_lost = false;
};
using Reply = std::expected<nlohmann::json, Failure>;

[[nodiscard]] inline Reply fail(std::string message) {
  return std::unexpected(Failure{std::move(message)});
}
// The blocking job died; answer the family's sentence (or `sentence` when a step has its own).
[[nodiscard]] inline Reply job_lost(std::string sentence = {}) {
  return std::unexpected(Failure{std::move(sentence), true});
}

// Who owns a command's work.
enum class Owner { core, accounts, servers, install, runtime, launch, coop, realm };

}  // namespace ql::commands
