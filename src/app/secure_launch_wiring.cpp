#include "app/secure_launch_wiring.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "app/exit.hpp"
#include "auth/accounts_state.hpp"
#include "core/utf8.hpp"
#include "install/jobs/install_jobs.hpp"
#include "launch/game_environment.hpp"
#include "logs/launcher_log.hpp"
#include "runtime/runtime_updates.hpp"
#include "servers/local_warning.hpp"
#include "servers/model/rules.hpp"
#include "servers/selected_server.hpp"

namespace ql::app {

// The launch's view of the per-server sessions.
class SecureLaunchWiring::Accounts final : public launch::LaunchAccounts {
 public:
  explicit Accounts(auth::Sessions& sessions) : sessions_(sessions) {}

  std::uint64_t read_session_generation(std::string_view scope) override {
    return sessions_.read_session_generation(scope);
  }
  std::expected<void, std::string> ensure_session_unchanged(std::string_view scope,
                                                            std::uint64_t generation) override {
    if (sessions_.read_session_generation(scope) != generation) {
      return std::unexpected(std::string(auth::kSessionChanged));
    }
    return {};
  }
  std::expected<launch::FreshSession, std::string> force_refresh_session(
      const backend::BackendTarget& target) override {
    auto session = sessions_.force_refresh(target);
    if (!session) return std::unexpected(std::move(session.error()));
    return launch::FreshSession{.access_token = std::move(session->access_token),
                                .user_id = std::move(session->account.user_id),
                                .display_name = std::move(session->account.display_name)};
  }
  std::expected<void, std::string> run_if_session_unchanged(
      std::string_view scope, std::uint64_t generation,
      const std::function<std::expected<void, std::string>()>& start) override {
    auto generations = sessions_.lock_session_generation();
    if (generations.current(scope) != generation) {
      return std::unexpected(std::string(auth::kSessionChanged));
    }
    return start();
  }

 private:
  auth::Sessions& sessions_;
};

namespace {

std::optional<std::string> local_app_data_variable() {
  const char* value = std::getenv("LOCALAPPDATA");
  if (value == nullptr || !core::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> launcher_executable() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return self;
}

launch::ServerKind launch_kind(servers::ServerKind kind) {
  switch (kind) {
    case servers::ServerKind::official:
      return launch::ServerKind::official;
    case servers::ServerKind::realm:
      return launch::ServerKind::velmora_realm;
    case servers::ServerKind::local:
      return launch::ServerKind::local;
  }
  return launch::ServerKind::official;
}

// The launch's server as the runtime files see it: a local server keeps its own files.
runtime::RuntimeServer runtime_server_of(const launch::LaunchServer& server) {
  if (server.kind == launch::ServerKind::local) return runtime::RuntimeServer::local_server();
  return runtime::RuntimeServer{
      .local = false, .folder_error = server.folder_problem, .game_exe = server.game_exe};
}

// The official runtime feed and update key, read at each Play; nothing is replaced while the
// game or its dedicated server runs.
runtime::RuntimeUpdateEnv launch_runtime_env(const config::Settings& settings,
                                             backend::TokenProvider& tokens,
                                             const launch::GameTracking& games) {
  runtime::RuntimeUpdateEnv env = runtime::official_runtime_env(settings, tokens);
  env.game_or_server_running = [&games](const std::filesystem::path& folder) {
    return games.game_or_server_running(folder);
  };
  return env;
}

}  // namespace

// The selected server of the list (the official one when the selection cannot be used), with
// its target from the entry's rules.
std::expected<launch::LaunchServer, std::string> selected_launch_server(
    const servers::ServersEnv& env) {
  servers::SelectedServer selected = servers::selected_server_or_official(env);
  auto target = servers::validate_server_entry(selected.entry, env.official_url);
  if (!target) return std::unexpected(std::move(target.error()));
  servers::ServerEntry& entry = selected.entry;
  return launch::LaunchServer{.id = entry.id,
                              .kind = launch_kind(entry.kind),
                              .realm_name = std::move(entry.realm_name),
                              .host_public_key = std::move(entry.host_public_key),
                              .target = target->value_or(backend::BackendTarget::official()),
                              .game_exe = std::move(selected.game_exe),
                              .folder_problem = std::move(selected.folder_problem)};
}

SecureLaunchWiring::SecureLaunchWiring(LauncherOwners& owners,
                                       std::function<void(std::uint32_t)> game_exited)
    : accounts_(std::make_unique<Accounts>(owners.accounts.sessions())),
      presence_(std::make_unique<servers::RealmPresence>(
          servers::PresenceEnv{.backend = {owners.accounts.clients(), owners.settings().backend,
                                           owners.accounts.sessions()},
                               .launched_game_pid = owners.core.state().launched_game_pid,
                               .log = {.session_folder =
                                           [logs = &owners.launch.session_logs()] {
                                             return logs::session_log_path(*logs);
                                           },
                                       .append = logs::append_launcher_log},
                               .wait = core::system_stop_wait(),
                               .launcher_closing = &owners.core.state().launcher_closing})),
      watchers_(
          std::make_unique<launch::GameExitWatchers>([jobs = &owners.launch.jobs().processes()] {
            (void)jobs->terminate(kJobTerminationExitCode, platform::JobKind::game);
          })) {
  const config::Settings& settings = owners.settings();
  core::CoreOwner& core = owners.core;
  auth::Sessions& sessions = owners.accounts.sessions();
  launch::GameTracking& games = owners.launch.games();
  std::optional<std::filesystem::path> local_app_data;
  if (auto folder = owners.folders().local_app_data()) local_app_data = *folder;
  const servers::ServersEnv servers_env = owners.servers.env();
  servers::RealmPresence* presence = presence_.get();
  env_ = launch::SecureLaunchEnv{
      .settings = &settings,
      .state = &core.state(),
      .runtime = &core.tasks(),
      .folders = &owners.folders(),
      .install = &owners.install.state(),
      .accounts = accounts_.get(),
      .clients = &owners.accounts.clients(),
      .session_logs = &owners.launch.session_logs(),
      .games = &games,
      .selected_server = [servers_env] { return selected_launch_server(servers_env); },
      .install_job_running = [jobs = &owners.install.jobs()] { return jobs->running(); },
      .local_server_acknowledged =
          [servers_env](std::string_view id) {
            return servers::local_server_acknowledged(servers_env, id);
          },
      .install_runtime_files =
          [settings = &settings, core = &core, sessions = &sessions, games = &games](
              std::string channel, launch::LaunchServer server) {
            return runtime::install_runtime_files(
                core->tasks(), core->state().runtime_install_lock(), runtime_server_of(server),
                std::move(channel), launch_runtime_env(*settings, *sessions, *games));
          },
      .launcher_executable = launcher_executable,
      .local_app_data_variable = local_app_data_variable(),
      .start_realm_presence = [presence](const std::string& realm) { presence->start(realm); },
      .game = {.jobs = &owners.launch.jobs().processes(),
               .exit = {.tracking = &games,
                        .session_logs = &owners.launch.session_logs(),
                        .shutdown_transport_if_idle = {},
                        .stop_realm_presence = [presence] { presence->stop(); },
                        .game_exited = std::move(game_exited)},
               .watchers = watchers_.get(),
               .inherited_environment = launch::launcher_environment(),
               .local_app_data = local_app_data,
               .start_coop_transport = launch::start_coop_transport_off,
               .server_address_accepted =
                   [official = settings.backend.official_url](std::string_view url) {
                     auto normalised = servers::validate_server_address(url);
                     return normalised && *normalised == url &&
                            !servers::is_official_address(*normalised, official);
                   },
               .crash_check = std::chrono::milliseconds(500)}};
}

SecureLaunchWiring::~SecureLaunchWiring() = default;

void SecureLaunchWiring::stop() {
  presence_->shutdown();
}

std::vector<std::string_view> SecureLaunchWiring::stand_ins() const {
  using StartCoop = std::expected<void, std::string> (*)(const std::filesystem::path&,
                                                         const std::filesystem::path&);
  std::vector<std::string_view> names;
  const auto* start = env_.game.start_coop_transport.target<StartCoop>();
  if (start != nullptr && *start == &launch::start_coop_transport_off) {
    names.push_back("launch::start_coop_transport (co-op always off)");
  }
  if (!env_.game.exit.shutdown_transport_if_idle) {
    names.push_back("coop transport idle shutdown");
  }
  return names;
}

}  // namespace ql::app
