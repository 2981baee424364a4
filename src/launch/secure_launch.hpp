// Play: the secure launch sequence from the press of Play to the started game. The command part
// runs on the task runtime (the launch lock, the early refusals, the session folder, the runtime
// files); the worker runs on one blocking-pool thread (install, account and policy checks, the
// file hashes the server approves, the server's build, runtime release and one-time exchange
// code, the session record and the game start). Every failure is one sentence or a bare code.
//
// Lock order: the launch lock (tried, never waited for), then the runtime-install lock (waited
// for); the worker holds both until it ends, and the session-generation lock for the last
// generation check and the game start.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/clients.hpp"
#include "backend/target.hpp"
#include "config/settings.hpp"
#include "core/async_semaphore.hpp"
#include "core/process_state.hpp"
#include "core/task_runtime.hpp"
#include "launch/game_start.hpp"
#include "launch/game_tracking.hpp"
#include "logs/session_log_state.hpp"
#include "platform/folders.hpp"
#include "runtime/runtime_install.hpp"

namespace ql::install {
struct InstallState;
}

namespace ql::launch {

inline constexpr std::string_view kLocalServerWarning =
    "Read and accept the local server warning first.";
inline constexpr std::string_view kLaunchBeingPrepared =
    "A launch is already being prepared. Please wait a moment.";
inline constexpr std::string_view kWaitForInstall =
    "Wait for the game download or repair to finish.";
inline constexpr std::string_view kRealmHostKeyRequired = "REALM_HOST_KEY_REQUIRED";
inline constexpr std::string_view kNoApprovedRuntime =
    "No approved runtime release is available for Play.";
inline constexpr std::string_view kSecureLaunchLost =
    "The secure launch task stopped unexpectedly.";
inline constexpr std::string_view kLocateFirst = "Locate your Quellmark installation first.";
inline constexpr std::string_view kInstallMissing =
    "Your Quellmark installation is missing. Locate it again.";
inline constexpr std::string_view kInvalidInstallPath = "Invalid installation path.";
inline constexpr std::string_view kAlreadyRunning = "Quellmark is already running.";
inline constexpr std::string_view kPolicyUnavailable =
    "Couldn't verify your account access. Check your connection and try again.";
inline constexpr std::string_view kPolicyChanged =
    "Your account access changed. Press Play again to pick up the new settings.";
inline constexpr std::string_view kInvalidDiagnostics =
    "The server returned an invalid diagnostics policy.";

enum class ServerKind { official, velmora_realm, local };
std::string_view server_kind_name(ServerKind kind);

// The selected server as the launch reads it.
struct LaunchServer {
  std::string id{"official"};
  ServerKind kind = ServerKind::official;
  std::optional<std::string> realm_name;
  std::optional<std::string> host_public_key;
  // The official target for official servers and realms; the local server's id and address.
  backend::BackendTarget target;
  std::optional<std::filesystem::path> game_exe;
  // The server list's sentence when the server's folder rules failed.
  std::optional<std::string> folder_problem;
};

// "official" for the official target (realms included), else the local server's id.
std::string launch_scope(const LaunchServer& server);

// A realm without a pinned host key: the bare code REALM_HOST_KEY_REQUIRED (an empty key counts
// as pinned). Every other server passes.
[[nodiscard]] std::expected<void, std::string> require_realm_host_key(
    ServerKind kind, const std::optional<std::string>& host_public_key);

// The game's runtime profile: "production" where the policy does not apply (local servers) and
// for "PRODUCTION", "development" for "DEVELOPMENT", else the invalid-policy sentence.
[[nodiscard]] std::expected<std::string, std::string> diagnostics_profile(bool policy_applies,
                                                                          std::string_view profile);

// The policy's managed feature ids where it applies; none for a local server.
std::vector<std::string> managed_feature_ids(bool policy_applies,
                                             const std::vector<std::string>& ids);

// Why co-op stays off for this Play: the co-op wish, a local server, the kill-switch file
// <LOCALAPPDATA>/Velmora/DISABLE_COOP_TRANSPORT.flag (a file, not a folder; skipped without the
// variable), else the absence of the co-op transport in this build.
std::string coop_off_reason(bool coop_wish, ServerKind kind,
                            const std::optional<std::string>& local_app_data_variable);

// The account's fresh session as the launch uses it.
struct FreshSession {
  std::string access_token;
  std::string user_id;
  std::string display_name;
};

// What the launch asks of the accounts: the session generations of the launch scopes and a
// forced refresh of the saved session.
class LaunchAccounts {
 public:
  virtual ~LaunchAccounts() = default;
  virtual std::uint64_t read_session_generation(std::string_view scope) = 0;
  // The session-changed sentence when the scope's generation is no longer `generation`.
  [[nodiscard]] virtual std::expected<void, std::string> ensure_session_unchanged(
      std::string_view scope, std::uint64_t generation) = 0;
  // Refreshes the saved session under the server's refresh lock, whatever the cache holds.
  [[nodiscard]] virtual std::expected<FreshSession, std::string> force_refresh_session(
      const backend::BackendTarget& target) = 0;
  // Runs `start` while holding the session-generation lock, when the generation is still
  // `generation`; else the session-changed sentence and `start` does not run.
  [[nodiscard]] virtual std::expected<void, std::string> run_if_session_unchanged(
      std::string_view scope, std::uint64_t generation,
      const std::function<std::expected<void, std::string>()>& start) = 0;
};

// The game start's co-op step while co-op is off for the Play: one launcher.log line, success.
[[nodiscard]] std::expected<void, std::string> start_coop_transport_off(
    const std::filesystem::path& game_folder, const std::filesystem::path& session_folder);

// What a launch works with. The pointers outlive every launch; an empty function is skipped
// where noted.
struct SecureLaunchEnv {
  const config::Settings* settings = nullptr;
  core::ProcessState* state = nullptr;
  core::TaskRuntime* runtime = nullptr;
  const platform::KnownFolders* folders = nullptr;
  install::InstallState* install = nullptr;
  LaunchAccounts* accounts = nullptr;
  backend::BackendClients* clients = nullptr;
  logs::SessionLogState* session_logs = nullptr;
  GameTracking* games = nullptr;

  // The selected server, or the server list's refusal of its entry.
  std::function<std::expected<LaunchServer, std::string>()> selected_server;
  // True while a game install or repair job runs or pauses (empty: never).
  std::function<bool()> install_job_running;
  // Whether the player accepted this local server's warning (empty: never).
  std::function<bool(std::string_view server_id)> local_server_acknowledged;
  // Brings the signed runtime files of the server's game folder up to date for the channel; it
  // takes and releases the runtime-install lock itself and does its blocking work on the
  // blocking-task pool.
  std::function<asio::awaitable<std::expected<runtime::RuntimeUpdateStatus, std::string>>(
      std::string channel, LaunchServer server)>
      install_runtime_files;
  // The running launcher's executable (empty or none: the game session carries no launcher
  // part).
  std::function<std::optional<std::filesystem::path>()> launcher_executable;
  // The LOCALAPPDATA variable as text, none when unset or not valid Unicode.
  std::optional<std::string> local_app_data_variable;
  // The co-op switch's decision for this Play (co-op wish, policy channel, access token, the
  // launch's session folder): the co-op file names to hash; empty while co-op is off. Empty
  // function: co-op stays off with coop_off_reason's reason.
  std::function<std::vector<std::string>(bool coop_wish, const std::string& channel,
                                         const std::string& access_token,
                                         const std::filesystem::path& session_folder)>
      refresh_coop_switch;
  // Starts the realm's presence reports for a game started on a realm (empty: skipped).
  std::function<void(const std::string& realm_name)> start_realm_presence;
  // The game start's own surroundings (jobs, exit hooks, environment, settings folder).
  GameStartEnv game;
};

// The whole command: null (success) once the game runs, else the sentence or bare code.
asio::awaitable<std::expected<void, std::string>> secure_launch(const SecureLaunchEnv* env,
                                                                std::string expected_channel);

}  // namespace ql::launch
