// What a command body works with and answers: the context it runs in, its reply, and who owns
// its work.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "config/settings.hpp"
#include "core/process_state.hpp"
#include "core/task_runtime.hpp"
#include "platform/clock.hpp"
#include "platform/folders.hpp"
#include "servers/servers_state.hpp"

namespace ql::auth {
class AccountsState;
class ProviderFlows;
}  // namespace ql::auth
namespace ql::launch {
class GameTracking;
struct SecureLaunchEnv;
}  // namespace ql::launch
namespace ql::install {
struct InstallState;
class InstallJobs;
class FolderPicker;
}  // namespace ql::install
namespace ql::servers {
class RealmServerList;
}  // namespace ql::servers
namespace ql::coop {
class HostSessions;
}  // namespace ql::coop

namespace ql::commands {

// What a command body may use. The composition root builds it for each call; everything it
// refers to lives as long as the process.
struct Context {
  const config::Settings& settings;
  core::ProcessState& state;
  core::TaskRuntime& runtime;
  const platform::KnownFolders& folders;
  const platform::Clock& clock;
  // The accounts' state; null where the caller keeps none (the account commands then answer
  // their family's "stopped unexpectedly" sentence).
  auth::AccountsState* accounts = nullptr;
  // The launched game and the scans for running copies; null where the caller keeps none (the
  // launch commands then answer their "stopped unexpectedly" sentence).
  launch::GameTracking* games = nullptr;
  // The installation's state, its job slot and the shell's folder dialog; null where the caller
  // keeps none (the install commands then answer their "stopped unexpectedly" sentence).
  install::InstallState* install = nullptr;
  install::InstallJobs* install_jobs = nullptr;
  install::FolderPicker* folder_picker = nullptr;
  // The server list's state; null where the caller keeps none (changes of the list then answer
  // their family's "stopped unexpectedly" sentence).
  servers::ServersState* servers = nullptr;
  // The server list as the realm directory reads and pins it; null where the caller keeps none
  // (the realm directory commands then answer their family's "stopped unexpectedly" sentence).
  servers::RealmServerList* realm_servers = nullptr;
  // The hosted co-op sessions; null where the caller keeps none (then none is hosted).
  coop::HostSessions* host_sessions = nullptr;
  // Whether a game download or repair job runs or is pausing; empty where no job is kept.
  std::function<bool()> install_job_running = {};
  // The Google and Discord flows; null where the caller keeps none (their commands then answer
  // the accounts' "stopped unexpectedly" sentence).
  auth::ProviderFlows* providers = nullptr;
  // What Play works with; null where the caller keeps none (secure_launch then answers its
  // "stopped unexpectedly" sentence).
  const launch::SecureLaunchEnv* secure_launch = nullptr;
  // Opens a folder in the system's file manager through the shell; empty where no shell exists.
  std::function<std::expected<void, std::string>(const std::filesystem::path&)> open_folder = {};
};

// Where the server list lives, for the commands' jobs.
inline servers::ServersEnv servers_env(const Context& context) {
  return {&context.folders, context.settings.backend.official_url, context.servers};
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
