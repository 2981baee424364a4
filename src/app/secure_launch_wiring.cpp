/*
 * Assembles the environment that Play works with. The constructor creates the account view, realm
 * presence, runtime state, transport and co-op switch, then fills `env_` with pointers and
 * callbacks into them and into the launcher's owners. Nothing in `env_` keeps those objects alive,
 * so the owners must outlive this object, and this object must outlive any use of `env_`.
 * Callbacks look up the selected server when they are called, while a few plain values are fixed
 * at construction. At shutdown `stop()` runs before the owners are stopped, and the destructor
 * then detaches what is still bound.
 */
#include "app/secure_launch_wiring.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "app/exit.hpp"
#include "auth/accounts_state.hpp"
#include "auth/service_status.hpp"
#include "core/utf8.hpp"
#include "install/jobs/install_jobs.hpp"
#include "install/verify.hpp"
#include "launch/game_environment.hpp"
#include "logs/launcher_log.hpp"
#include "runtime/runtime_updates.hpp"
#include "runtime/signed_manifest_fetch.hpp"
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
  // Compares the generation the launch noted earlier with the current one. The answer holds just
  // for the moment of the check, since the session can change right after it; a step that must not
  // race with a change goes through `run_if_session_unchanged`.
  std::expected<void, std::string> ensure_session_unchanged(std::string_view scope,
                                                            std::uint64_t generation) override {
    if (sessions_.read_session_generation(scope) != generation) {
      return std::unexpected(std::string(auth::kSessionChanged));
    }
    return {};
  }
  std::expected<launch::FreshSession, std::string> force_refresh_session(
      const backend::BackendTarget& target) override {
    // The launch receives just the token, user id and display name, moved out of the refreshed
    // session; a failed refresh passes its error text on unchanged.
    auto session = sessions_.force_refresh(target);
    if (!session) return std::unexpected(std::move(session.error()));
    return launch::FreshSession{.access_token = std::move(session->access_token),
                                .user_id = std::move(session->account.user_id),
                                .display_name = std::move(session->account.display_name)};
  }
  std::expected<void, std::string> run_if_session_unchanged(
      std::string_view scope, std::uint64_t generation,
      const std::function<std::expected<void, std::string>()>& start) override {
    // This lock object lives until `start()` has returned, so the comparison and the start form
    // one step. With a noted generation of 4 and a current one of 5, `start` is not called and the
    // caller gets the session-changed text. Releasing it earlier would reopen the gap between
    // check and start. Since `start` runs while it is held, it should stay short and must not take
    // the same lock again.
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

// An unset variable and one that is not valid UTF-8 both give nullopt, but a variable set to
// nothing gives an empty string. The co-op switch calls this function whenever it needs the value,
// whereas `env_` stores the result of one call made in the constructor.
std::optional<std::string> local_app_data_variable() {
  const char* value = std::getenv("LOCALAPPDATA");
  if (value == nullptr || !core::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> launcher_executable() {
  std::error_code ec;
  // The error-code overload turns an unreadable link into nullopt instead of an exception, which
  // callers can treat as an unknown path.
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return self;
}

// Without a default case the compiler can warn when a new server kind is not mapped here. The
// return after the switch covers a value outside the enumerators and treats it as official.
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
  // The local case is decided before the folder fields are read, so a folder problem on a local
  // server does not reach the runtime files. For the other kinds the problem travels along as
  // `folder_error` beside the executable path.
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
  // Replaces the check of the official environment with one that asks the launch's game tracking
  // about the given folder. `games` is captured by reference, so it must outlive the returned
  // environment.
  env.game_or_server_running = [&games](const std::filesystem::path& folder) {
    return games.game_or_server_running(folder);
  };
  return env;
}

// The co-op switch over the official backend's signed manifest, the selected server's game
// folder and the verified-file cache; the control loop's decisions use the official policy.
coop::CoopSwitchEnv coop_switch_env(LauncherOwners& owners, const platform::Clock& clock,
                                    const servers::ServersEnv& servers_env,
                                    runtime::RuntimeState& runtime_state) {
  // A bundle of plain pointers, copied into the manifest callback below. The accounts, settings,
  // runtime state and clock must therefore live as long as the co-op switch that holds the
  // callback.
  const runtime::SignedManifestSource manifests{.clients = &owners.accounts.clients(),
                                                .settings = &owners.settings(),
                                                .state = &runtime_state,
                                                .clock = &clock};
  auth::Sessions* sessions = &owners.accounts.sessions();
  return coop::CoopSwitchEnv{
      .inputs = {.selected_server_is_local =
                     [servers_env] {
                       // `servers_env` is captured by copy, but the selection is resolved at each
                       // call, so choosing another server takes effect without rebuilding the
                       // switch.
                       return servers::selected_server_or_official(servers_env).entry.kind ==
                              servers::ServerKind::local;
                     },
                 .local_app_data = local_app_data_variable,
                 .signed_manifest =
                     [manifests](std::string_view channel, std::string_view token) {
                       return runtime::signed_manifest_for_channel(manifests, channel, token);
                     },
                 .places = {.launcher_executable = launcher_executable,
                            .game_executable =
                                [servers_env] {
                                  return servers::selected_server_or_official(servers_env).game_exe;
                                },
                            .hash =
                                [install =
                                     &owners.install.state()](const std::filesystem::path& path) {
                                  return install::hash_file_cached(*install, path, true);
                                }}},
      .clock = &clock,
      .session_log_folder =
          [logs = &owners.launch.session_logs()] { return logs::session_log_path(*logs); },
      .append_log = logs::append_launcher_log,
      .official_policy = [sessions]() -> std::expected<coop::OfficialCoopPolicy, std::string> {
        // The policy is fetched first and the access token second. A failure of either returns its
        // own error, so the caller does not see a policy without a token.
        const backend::BackendTarget official = backend::BackendTarget::official();
        auto policy = auth::fetch_account_policy(*sessions, official);
        if (!policy) return std::unexpected(std::move(policy.error()));
        auto token = sessions->get_access_token(official);
        if (!token) return std::unexpected(std::move(token.error()));
        return coop::OfficialCoopPolicy{.coop_wish = policy->coop_hunts,
                                        .channel = std::move(policy->channel),
                                        .access_token = std::move(*token)};
      }};
}

}  // namespace

// The selected server of the list (the official one when the selection cannot be used), with
// its target from the entry's rules.
std::expected<launch::LaunchServer, std::string> selected_launch_server(
    const servers::ServersEnv& env) {
  servers::SelectedServer selected = servers::selected_server_or_official(env);
  // The entry has to be validated before its fields are moved out below. An entry that breaks the
  // rules ends in an error here; it does not fall back to the official server.
  auto target = servers::validate_server_entry(selected.entry, env.official_url);
  if (!target) return std::unexpected(std::move(target.error()));
  servers::ServerEntry& entry = selected.entry;
  // The result of the validation is an optional inside an expected: a valid entry without a target
  // of its own gets the official backend target.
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
      coop_(owners.coop),
      watchers_(owners.launch.watchers()) {
  const config::Settings& settings = owners.settings();
  core::CoreOwner& core = owners.core;
  auth::Sessions& sessions = owners.accounts.sessions();
  launch::GameTracking& games = owners.launch.games();
  std::optional<std::filesystem::path> local_app_data;
  // A folder that cannot be resolved leaves the value empty and construction goes on; the game
  // settings below then carry no local data folder.
  if (auto folder = owners.folders().local_app_data()) local_app_data = *folder;
  const servers::ServersEnv servers_env = owners.servers.env();
  const platform::Clock& clock = platform::system_clock();
  // Must come before the co-op switch, whose manifest callback keeps the address of this object.
  // Holding it by `unique_ptr` keeps that address stable.
  runtime_state_ = std::make_unique<runtime::RuntimeState>(owners.folders(), clock);
  transport_ = std::make_unique<coop::TransportModule>(coop::TransportModuleEnv{
      .launcher_closing = &core.state().launcher_closing,
      .session_log_folder =
          [logs = &owners.launch.session_logs()] { return logs::session_log_path(*logs); },
      .append_log = logs::append_launcher_log,
      .clock = &clock});
  coop_switch_ = std::make_unique<coop::CoopSwitch>(
      coop_switch_env(owners, clock, servers_env, *runtime_state_));
  // The callbacks below capture such raw pointers rather than `this`. They stay valid as long as
  // the matching `unique_ptr` members are neither reset nor replaced.
  coop::CoopSwitch* coop_switch = coop_switch_.get();
  // The host status asks the switch at each call whether a current co-op decision exists, so it
  // does not work from a value noted at construction.
  host_status_ = std::make_unique<coop::CoopHostStatus>(owners.coop.presence(), [coop_switch] {
    return coop_switch->current_coop_switch().has_value();
  });
  // The co-op owner outlives this object and now holds a pointer into it, which the destructor has
  // to take back.
  owners.coop.bind_host_status(host_status_.get());
  coop::TransportModule* transport = transport_.get();
  servers::RealmPresence* presence = presence_.get();
  // Filled last, because it takes the addresses of the objects created above. The designated
  // initialisers must keep the order in which the fields are declared.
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
            // The runtime environment is built anew for each call and moved into the install,
            // while the lock comes from the shared core state, so every install started through
            // here uses the same one.
            return runtime::install_runtime_files(
                core->tasks(), core->state().runtime_install_lock(), runtime_server_of(server),
                std::move(channel), launch_runtime_env(*settings, *sessions, *games));
          },
      .launcher_executable = launcher_executable,
      .local_app_data_variable = local_app_data_variable(),
      .refresh_coop_switch =
          [coop_switch](bool coop_wish, const std::string& channel, const std::string& token,
                        const std::filesystem::path& session_folder) {
            return coop_switch->refresh_coop_switch(coop_wish, channel, token, session_folder);
          },
      .start_realm_presence = [presence](const std::string& realm) { presence->start(realm); },
      .game = {.jobs = &owners.launch.jobs().processes(),
               .exit = {.tracking = &games,
                        .session_logs = &owners.launch.session_logs(),
                        // No co-op session is hosted or joined by this launcher yet, so the
                        // module is idle whenever the game is gone.
                        .shutdown_transport_if_idle =
                            [transport] { transport->shutdown_transport_module(); },
                        .stop_realm_presence = [presence] { presence->stop(); },
                        .game_exited = std::move(game_exited)},
               .watchers = &watchers_,
               .inherited_environment = launch::launcher_environment(),
               .local_app_data = local_app_data,
               .start_coop_transport =
                   [coop_switch, transport](const std::filesystem::path& game_folder,
                                            const std::filesystem::path& session_folder) {
                     return coop::start_coop_transport(*coop_switch, *transport, game_folder,
                                                       session_folder, logs::append_launcher_log);
                   },
               .server_address_accepted =
                   [official = settings.backend.official_url](std::string_view url) {
                     // An address is accepted when it validates, is already in normalised form and
                     // is not the official one. If validation returns a text that differs from
                     // `url` in even one character, the address is refused, although it could be
                     // normalised. `official` is a copy, so this check does not depend on the
                     // settings object.
                     auto normalised = servers::validate_server_address(url);
                     return normalised && *normalised == url &&
                            !servers::is_official_address(*normalised, official);
                   },
               .crash_check = std::chrono::milliseconds(500)}};
}

SecureLaunchWiring::~SecureLaunchWiring() {
  // Comes first because the steps after a game's exit reach the transport and the presence through
  // raw pointers, and those members are destroyed once this body has ended.
  watchers_.stop();
  // Clears the pointer set in the constructor before `host_status_` is destroyed; otherwise the
  // co-op owner would be left with a dangling one.
  coop_.bind_host_status(nullptr);
}

void SecureLaunchWiring::stop() {
  // Called by `run` after the event loop, while the owners and the shell still exist. The
  // transport shutdown is the same call that a game's exit makes, so it can happen more than once
  // in a run and has to tolerate that.
  presence_->shutdown();
  transport_->shutdown_transport_module();
}

std::vector<std::string_view> SecureLaunchWiring::stand_ins() const {
  using StartCoop = std::expected<void, std::string> (*)(const std::filesystem::path&,
                                                         const std::filesystem::path&);
  std::vector<std::string_view> names;
  // `target` gives a non-null pointer just when the stored callable is a plain function pointer of
  // exactly this type. The constructor stores a lambda, so the result is null there and no name is
  // added; assigning `start_coop_transport_off` directly would be reported.
  const auto* start = env_.game.start_coop_transport.target<StartCoop>();
  if (start != nullptr && *start == &launch::start_coop_transport_off) {
    names.push_back("launch::start_coop_transport (co-op always off)");
  }
  // An empty `std::function` tests as false, so this entry appears when no shutdown callback was
  // set. With `env_` as the constructor fills it, both checks pass over and the list is empty.
  if (!env_.game.exit.shutdown_transport_if_idle) {
    names.push_back("coop transport idle shutdown");
  }
  return names;
}

}  // namespace ql::app
