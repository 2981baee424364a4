/*
 * Runs the start-up prefetch as one coroutine: look at the selection, fetch the policy channel on
 * the blocking pool, look at the selection again, then install. The early exits are silent, while
 * a failed install writes one line.
 */
#include "runtime/runtime_prefetch.hpp"

#include <iostream>

#include "install/install_config.hpp"
#include "servers/selected_server.hpp"

namespace ql::runtime {

asio::awaitable<void> RuntimePrefetch::runtime_prefetch_task() {
  const RuntimeServer first = env_.selected_server();
  if (first.local || !first.game_exe) co_return;

  auto policy_job = env_.policy_channel;
  auto awaitable = env_.runtime->blocking(std::move(policy_job));
  std::optional<std::expected<std::string, std::string>> channel = co_await std::move(awaitable);
  // Two layers can lack a channel: the outer optional when the blocking job gave no answer, the
  // inner expected when the policy call itself failed.
  if (!channel || !*channel) co_return;

  // The player may have changed the selection while the policy was fetched.
  RuntimeServer server = env_.selected_server();
  if (server.local) co_return;

  auto installing = env_.install(std::move(server), std::move(**channel));
  const InstallOutcome outcome = co_await std::move(installing);
  if (!outcome) {
    std::ostream& out = env_.diagnostics != nullptr ? *env_.diagnostics : std::cerr;
    out << "[runtime prefetch] deferred until Play: " << outcome.error() << "\n";
  }
}

RuntimeServer selected_runtime_server(const servers::ServersEnv& env) {
  const servers::SelectedServer selected = servers::selected_server_or_official(env);
  if (selected.entry.kind == servers::ServerKind::local) return RuntimeServer::local_server();
  RuntimeServer server = RuntimeServer::managed(selected.game_exe);
  server.folder_error = selected.folder_problem;
  return server;
}

}  // namespace ql::runtime
