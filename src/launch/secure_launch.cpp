/*
 * Prepares and starts one game launch in two stages. The coroutine refuses early, creates the
 * session folder, awaits the runtime install and then hands a LaunchContext to a blocking worker.
 * The worker checks and hashes the files on disk, refreshes the account and policy, obtains an
 * exchange code and starts the game. The session generation read at the beginning travels along
 * and is checked when the worker starts and again at the game start, so a launch does not continue
 * under a changed sign-in. Once the session folder exists, progress and the worker's outcome go to
 * its launcher log.
 */
#include "launch/secure_launch.hpp"

#include <fmt/format.h>

#include <memory>
#include <system_error>
#include <utility>

#include "backend/calls.hpp"
#include "install/verify.hpp"
#include "launch/managed_flags.hpp"
#include "launch/session_history.hpp"
#include "launch/session_request.hpp"
#include "logs/launcher_log.hpp"
#include "logs/log_time.hpp"
#include "logs/session_folders.hpp"

namespace ql::launch {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Outcome = std::expected<void, std::string>;

// Pruning to this number runs before the new session folder is made, so that folder comes on top
// of it.
constexpr std::uint32_t kKeptSessionFolders = 20;

// What the command hands to its worker; the permits go back when it ends, however it ends.
struct LaunchContext {
  // While this is held, another launch is refused at once.
  core::AsyncSemaphore::Permit launch_permit;
  // Keeps other users of the runtime install lock out while the worker hashes the files and starts
  // the game.
  core::AsyncSemaphore::Permit runtime_permit;
  std::string expected_channel;
  // Present after a runtime install; none for a local server.
  std::optional<std::string> installed_runtime_version;
  // Read before the first wait, so a session change during the install shows up as a different
  // number.
  std::uint64_t generation = 0;
  std::string session_id;
  fs::path session_folder;
  LaunchServer server;
  Clock::time_point started;
};

// The steady clock does not follow changes of the system time, so the difference cannot turn
// negative before the unsigned cast.
std::uint64_t elapsed_ms(Clock::time_point since) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

[[nodiscard]] std::expected<std::string, std::string> hash_afresh(const SecureLaunchEnv& env,
                                                                  const fs::path& path) {
  return install::hash_file_cached(*env.install, path, false);
}

// The co-op files to hash for this Play: the co-op switch's, or none (with the reason in the
// launch's log) where no switch is wired.
std::vector<std::string> refresh_coop_switch(const SecureLaunchEnv& env, bool coop_wish,
                                             ServerKind kind, const std::string& channel,
                                             const std::string& token,
                                             const fs::path& session_folder) {
  // The callback is not told the server kind, so the caller must already have turned the wish off
  // for a local server.
  if (env.refresh_coop_switch) {
    return env.refresh_coop_switch(coop_wish, channel, token, session_folder);
  }
  logs::append_launcher_log(
      session_folder,
      "co-op off for this Play: " + coop_off_reason(coop_wish, kind, env.local_app_data_variable));
  return {};
}

// The worker sequence; the first failure is the answer.
[[nodiscard]] Outcome run_secure_launch(const SecureLaunchEnv& env, const LaunchContext& context) {
  const LaunchServer& server = context.server;
  const std::string scope = launch_scope(server);
  const auto log = [&context](std::string_view line) {
    logs::append_launcher_log(context.session_folder, line);
  };

  // The runtime install may have taken long, so a changed session is caught here before any
  // hashing or network call.
  if (auto same = env.accounts->ensure_session_unchanged(scope, context.generation); !same) {
    return same;
  }
  // Tested before game_exe so that the specific problem is reported and not the general request to
  // locate the game.
  if (server.folder_problem) return std::unexpected(*server.folder_problem);
  if (!server.game_exe) return std::unexpected(std::string(kLocateFirst));
  const fs::path& exe = *server.game_exe;
  std::error_code ec;
  if (!fs::is_regular_file(exe, ec)) return std::unexpected(std::string(kInstallMissing));
  // A bare file name has no parent. The folder would then be empty, and the names joined to it
  // would be looked up in the working directory.
  if (!exe.has_parent_path()) return std::unexpected(std::string(kInvalidInstallPath));
  const fs::path game_folder = exe.parent_path();
  if (auto binaries = install::check_runtime_binaries(game_folder); !binaries) {
    return std::unexpected(std::move(binaries.error()));
  }
  auto running = env.games->game_process_running();
  // A failed process query stops the launch; it is not taken to mean that no game is running.
  if (!running) return std::unexpected(std::move(running.error()));
  if (*running) return std::unexpected(std::string(kAlreadyRunning));

  auto exe_sha = hash_afresh(env, exe);
  if (!exe_sha) return std::unexpected(std::move(exe_sha.error()));
  std::vector<RuntimeArtifact> artifacts;
  for (const std::string& name : install::runtime_binary_names()) {
    auto digest = hash_afresh(env, game_folder / name);
    if (!digest) return std::unexpected(std::move(digest.error()));
    artifacts.push_back({name, std::move(*digest)});
  }

  auto account = env.accounts->force_refresh_session(server.target);
  if (!account) return std::unexpected(std::move(account.error()));
  // A reference into account, which therefore has to stay alive and unchanged up to the last call
  // that takes the token.
  const std::string& token = account->access_token;

  auto policy =
      backend::fetch_server_policy(*env.clients, env.settings->backend, server.target, token);
  if (!policy) return std::unexpected(std::string(kPolicyUnavailable));
  // The runtime was prepared for the expected channel. If the policy has moved to another one
  // meanwhile, the files on disk may not belong to it.
  if (policy->channel != context.expected_channel) {
    return std::unexpected(std::string(kPolicyChanged));
  }
  // For a local server the policy's co-op wish, feature ids and diagnostics profile are ignored,
  // but its channel is still compared and sent.
  const bool policy_applies = server.kind != ServerKind::local;

  // The switch runs before the hashing, so the digests describe the co-op files as it left them.
  for (const std::string& path :
       refresh_coop_switch(env, policy->coop_hunts && policy_applies, server.kind, policy->channel,
                           token, context.session_folder)) {
    auto digest = hash_afresh(env, game_folder / path);
    if (!digest) return std::unexpected(std::move(digest.error()));
    artifacts.push_back({path, std::move(*digest)});
  }

  log("play requested for " + account->display_name);
  // A failure here is only logged, and the launch goes on with the flag files as they are.
  if (auto flags = sync_managed_flags(
          game_folder, managed_feature_ids(policy_applies, policy->managed_feature_ids));
      !flags) {
    log("flag reconcile failed: " + flags.error());
  }

  auto client = backend::get_backend_client(*env.clients, env.settings->backend, server.target);
  if (!client) return std::unexpected(std::move(client.error()));
  auto build = fetch_supported_build(*client, server.target, env.settings->backend);
  if (!build) return std::unexpected(std::move(build.error()));
  auto profile = diagnostics_profile(policy_applies, policy->diagnostics_profile);
  if (!profile) return std::unexpected(std::move(profile.error()));

  std::string runtime_version;
  // For a local server nothing was installed, so the version is asked from the server's release
  // for the policy's channel.
  if (context.installed_runtime_version) {
    runtime_version = *context.installed_runtime_version;
  } else {
    auto release = fetch_server_runtime_release(*env.clients, env.settings->backend, server.target,
                                                policy->channel, token);
    if (!release) return std::unexpected(std::move(release.error()));
    runtime_version = std::move(*release);
  }

  // Takes over exe_sha, runtime_version and artifacts, which must not be read after this point.
  GameSessionRequest request{.build_changelist = *build,
                             .executable_sha256 = std::move(*exe_sha),
                             .runtime_channel = policy->channel,
                             .runtime_manifest_version = std::move(runtime_version),
                             .runtime_artifacts = std::move(artifacts),
                             .realm = std::nullopt,
                             .launcher = std::nullopt};
  // A realm without a name is sent as no realm at all, and then no presence is started after the
  // launch either.
  if (server.kind == ServerKind::velmora_realm && server.realm_name) {
    request.realm = GameSessionRealm{*server.realm_name, server.host_public_key};
  }
  // The launcher's own digest is optional: without a path or after a failed hash the request goes
  // out with no launcher entry.
  if (server.kind != ServerKind::local && env.launcher_executable) {
    if (auto self = env.launcher_executable()) {
      if (auto digest = hash_afresh(env, *self)) {
        request.launcher = GameSessionLauncher{.version = std::string(config::kVersion),
                                               .sha256 = std::move(*digest)};
      }
    }
  }
  auto code = request_game_session(*client, server.target, env.settings->backend, token, request);
  if (!code) return std::unexpected(std::move(code.error()));

  logs::SessionMetadata metadata{.launch_session_id = context.session_id,
                                 .started_at = logs::log_time_now(),
                                 .account_id = account->user_id,
                                 .display_name = account->display_name,
                                 .game_exe_path = exe.string(),
                                 .channel = policy->channel,
                                 .auth_scope = scope,
                                 .exit_code = std::nullopt,
                                 .exited_at = std::nullopt};
  // Has to run before metadata is moved into the start request below. The record now names the
  // account and executable, even if the start itself fails.
  logs::write_session_metadata(context.session_folder, metadata);

  GameStartRequest start{.game_exe = exe,
                         .sign_in = {.user_id = account->user_id,
                                     .display_name = account->display_name,
                                     .exchange_code = std::move(*code)},
                         .runtime_profile = std::move(*profile),
                         .launch_scope = scope,
                         .backend_url = server.target.custom
                                            ? std::optional(server.target.custom->backend_url)
                                            : std::nullopt,
                         .session_folder = context.session_folder,
                         .metadata = std::move(metadata)};
  // The start is passed in as a callback together with the generation, so a session that changed
  // during the backend calls above yields an error and launch_game is not run for it.
  const Outcome started = env.accounts->run_if_session_unchanged(
      scope, context.generation, [&env, &start] { return launch_game(env.game, start); });
  // Presence follows only a successful start, and a server without a realm in the request has none
  // to announce.
  if (started && request.realm && env.start_realm_presence) {
    env.start_realm_presence(request.realm->name);
  }
  return started;
}

// The worker's task: the sequence, its closing log line, then both permits go back.
[[nodiscard]] Outcome secure_launch_body(const SecureLaunchEnv& env,
                                         std::shared_ptr<LaunchContext> context) {
  Outcome outcome = run_secure_launch(env, *context);
  const std::string head = outcome ? std::string(
                                         "process started (Cindermoor arrival not yet "
                                         "verified)")
                                   : "preparation failed: " + outcome.error();
  // Written for success and failure alike; the time counts from the start of preparation in the
  // coroutine, so it includes the runtime install.
  logs::append_launcher_log(context->session_folder,
                            fmt::format("{}; elapsed={}ms", head, elapsed_ms(context->started)));
  context.reset();
  return outcome;
}

}  // namespace

std::string_view server_kind_name(ServerKind kind) {
  switch (kind) {
    case ServerKind::official:
      return "official";
    case ServerKind::velmora_realm:
      return "velmora_realm";
    case ServerKind::local:
      return "local";
  }
  // Reached only by a value outside the enumerators. With no default label, a compiler can warn
  // when a new kind lacks a case.
  return "official";
}

// This string selects the session generation and is stored as auth_scope, which the log upload
// later compares with "official".
std::string launch_scope(const LaunchServer& server) {
  return std::string(server.target.server_key());
}

// Only the presence of a key is tested, and only for a realm; the other kinds pass without one.
std::expected<void, std::string> require_realm_host_key(
    ServerKind kind, const std::optional<std::string>& host_public_key) {
  if (kind == ServerKind::velmora_realm && !host_public_key) {
    return std::unexpected(std::string(kRealmHostKeyRequired));
  }
  return {};
}

// The first condition lets a local server through with "production" whatever the text says. Where
// the policy applies, the comparison is case-sensitive, so "production" in lower case is refused.
std::expected<std::string, std::string> diagnostics_profile(bool policy_applies,
                                                            std::string_view profile) {
  if (!policy_applies || profile == "PRODUCTION") return std::string("production");
  if (profile == "DEVELOPMENT") return std::string("development");
  return std::unexpected(std::string(kInvalidDiagnostics));
}

// An empty result is an instruction too: sync_managed_flags then removes the flags it manages, so
// switching to a local server clears them.
std::vector<std::string> managed_feature_ids(bool policy_applies,
                                             const std::vector<std::string>& ids) {
  return policy_applies ? ids : std::vector<std::string>{};
}

std::string coop_off_reason(bool coop_wish, ServerKind kind,
                            const std::optional<std::string>& local_app_data_variable) {
  // The first reason that fits is the one logged, so the flag file is looked for only when co-op
  // is wished for and the server is not local.
  if (!coop_wish) return "co-op hunts are off on this server";
  if (kind == ServerKind::local) return "the selected server is a local realm";
  if (local_app_data_variable) {
    std::error_code ec;
    const fs::path flag =
        fs::path(*local_app_data_variable) / "Velmora" / "DISABLE_COOP_TRANSPORT.flag";
    if (fs::is_regular_file(flag, ec)) return "DISABLE_COOP_TRANSPORT.flag is present";
  }
  return "the co-op transport is not part of this launcher build";
}

std::expected<void, std::string> start_coop_transport_off(const fs::path&,
                                                          const fs::path& session_folder) {
  // Leaving co-op out is a normal outcome, so this reports success after noting it in the log.
  logs::append_launcher_log(
      session_folder, "co-op transport not started (co-op off); dedicated hubs and hunts only");
  return {};
}

// The coroutine uses env after each suspension, so the caller must keep it alive until the end.
// The channel is taken by value because a reference could dangle by then.
asio::awaitable<std::expected<void, std::string>> secure_launch(const SecureLaunchEnv* env,
                                                                std::string expected_channel) {
  // Does not wait: a second Play gets its answer immediately and is not queued behind the first.
  std::optional<core::AsyncSemaphore::Permit> launch_permit =
      env->state->launch_lock()->try_acquire();
  if (!launch_permit) co_return std::unexpected(std::string(kLaunchBeingPrepared));
  if (env->install_job_running && env->install_job_running()) {
    co_return std::unexpected(std::string(kWaitForInstall));
  }
  std::expected<LaunchServer, std::string> selected = env->selected_server();
  if (!selected) co_return std::unexpected(std::move(selected.error()));
  LaunchServer server = std::move(*selected);
  // A missing callback counts as not acknowledged, so a local server is refused by default.
  if (server.kind == ServerKind::local &&
      !(env->local_server_acknowledged && env->local_server_acknowledged(server.id))) {
    co_return std::unexpected(std::string(kLocalServerWarning));
  }
  if (auto pinned = require_realm_host_key(server.kind, server.host_public_key); !pinned) {
    co_return std::unexpected(std::move(pinned.error()));
  }
  const std::string scope = launch_scope(server);
  const std::uint64_t generation = env->accounts->read_session_generation(scope);
  const std::string session_id = logs::new_launch_session_id(*env->session_logs);
  std::uint32_t removed = 0;
  // Pruning is skipped when the log root cannot be found; that alone does not stop the launch.
  if (auto root = logs::session_log_root(*env->folders)) {
    removed = logs::prune_session_folders(*root, kKeptSessionFolders);
  }
  auto folder = logs::create_session_log_folder(*env->folders, session_id);
  if (!folder) co_return std::unexpected(std::move(folder.error()));
  const fs::path session_folder = *folder;
  // Gives the folder a record with its scope from the start, so a launch that ends early can still
  // be attributed to a server.
  write_initial_session_metadata(session_folder, session_id, logs::log_time_now(), scope);
  const auto log = [&session_folder](std::string_view line) {
    logs::append_launcher_log(session_folder, line);
  };
  if (removed > 0) log(fmt::format("removed {} old session log folder(s)", removed));
  const Clock::time_point started = Clock::now();
  log("play preparation started; verifying signed runtime");
  if (server.id != "official") {
    log(fmt::format("server: {} (its install folder)", server_kind_name(server.kind)));
  }

  // Stays empty for a local server, which later tells the worker to ask the backend for the
  // version.
  std::optional<std::string> installed_version;
  if (server.kind == ServerKind::local) {
    log("runtime: this server's own files; the launcher does not install or check them");
  } else {
    auto installing = env->install_runtime_files(expected_channel, server);
    std::expected<runtime::RuntimeUpdateStatus, std::string> status =
        co_await std::move(installing);
    std::string failure;
    if (!status) {
      failure = std::move(status.error());
    } else if (!status->version) {
      failure = kNoApprovedRuntime;
    } else {
      installed_version = *status->version;
    }
    if (!failure.empty()) {
      log("runtime preparation failed: " + failure);
      co_return std::unexpected(std::move(failure));
    }
  }

  // Unlike the launch lock, this one is waited for, so a holder that is still busy delays the
  // launch and does not make it fail.
  auto acquiring = env->state->runtime_install_lock()->acquire();
  core::AsyncSemaphore::Permit runtime_permit = co_await std::move(acquiring);
  log(fmt::format("runtime verified after {} ms; checking install and account",
                  elapsed_ms(started)));

  // server and expected_channel are moved from here on. session_folder is copied because the log
  // lambda above still refers to it.
  auto context = std::make_shared<LaunchContext>(
      LaunchContext{.launch_permit = std::move(*launch_permit),
                    .runtime_permit = std::move(runtime_permit),
                    .expected_channel = std::move(expected_channel),
                    .installed_runtime_version = std::move(installed_version),
                    .generation = generation,
                    .session_id = session_id,
                    .session_folder = session_folder,
                    .server = std::move(server),
                    .started = started});
  auto worker = [env, context]() mutable { return secure_launch_body(*env, std::move(context)); };
  // Hashing and backend calls block, so they run as a blocking job while the coroutine is
  // suspended.
  auto awaitable = env->runtime->blocking(std::move(worker));
  std::optional<Outcome> outcome = co_await std::move(awaitable);
  // An empty result means that the job ended without delivering an outcome, which is different
  // from a launch that failed with a message.
  if (!outcome) co_return std::unexpected(std::string(kSecureLaunchLost));
  co_return std::move(*outcome);
}

}  // namespace ql::launch
