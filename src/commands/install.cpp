// Per-server installation commands: where a server's game is installed and whether it is ready.
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "commands/account_job.hpp"
#include "commands/command_table.hpp"
#include "commands/install_answers.hpp"
#include "commands/lost_sentences.hpp"
#include "commands/shared_args.hpp"
#include "install/builtin_manifest.hpp"
#include "install/install_config.hpp"
#include "install/jobs/folder_picker.hpp"
#include "install/jobs/install_jobs.hpp"
#include "install/jobs/install_status.hpp"
#include "servers/local_warning.hpp"
#include "servers/selected_server.hpp"
#include "servers/server_views.hpp"

namespace ql::commands {
namespace {

namespace fs = std::filesystem;

struct PickInstallPathArgs {
  std::optional<std::string> server_id;
  std::optional<bool> own_folder;
  std::optional<std::string> title;  // of the folder dialog
  static constexpr auto fields() {
    return std::tuple{arg("serverId", &PickInstallPathArgs::server_id),
                      arg("ownFolder", &PickInstallPathArgs::own_folder),
                      arg("title", &PickInstallPathArgs::title)};
  }
};

// The server as the status needs it: its entry, its resolved game and the local-server warning.
install::StatusServer status_server(const Context& c, const servers::ServersEnv& env,
                                    servers::SelectedServer selected) {
  const servers::ServerEntry& entry = selected.entry;
  install::StatusServer server{
      .id = entry.id,
      .kind = std::string(servers::kind_name(entry.kind)),
      .name = entry.name,
      .game_exe_path = entry.game_exe_path,
      .game_exe = std::move(selected.game_exe),
      .folder_problem = std::move(selected.folder_problem),
      .warning_accepted = entry.kind == servers::ServerKind::local &&
                          servers::local_server_acknowledged(env, entry.id),
      .install_pending = false};
  if (server.game_exe) {
    server.install_pending = install::install_pending_for(&c.install.jobs(), c.folders,
                                                          c.settings.install, *server.game_exe);
  }
  return server;
}

[[nodiscard]] InstallAnswer status_of(const Context& c, std::optional<std::string_view> server_id) {
  const servers::ServersEnv env = servers_env(c);
  auto selected = servers::resolve_selected_server(env, server_id);
  if (!selected) return std::unexpected(std::move(selected.error()));
  const auto facts = install::builtin_manifest_facts(c.settings.install);
  return install::install_status_for_server(c.install.state(),
                                            status_server(c, env, *std::move(selected)),
                                            facts ? facts->changelist : 0);
}

// The server whose status a pick answers (its id) and the one whose game path it changes: the
// official install for a realm that plays from it unless its own folder was asked for, else the
// server itself. The change must be allowed now; the permit goes back at once, since this only
// spares the player a dialog whose choice would be refused.
struct PickTarget {
  std::string server_id;
  std::string target_id;
};

[[nodiscard]] std::expected<PickTarget, std::string> pick_target(const Context& c,
                                                                 const PickInstallPathArgs& a) {
  const servers::ServersEnv env = servers_env(c);
  auto selected = servers::resolve_selected_server(env, view(a.server_id));
  if (!selected) return std::unexpected(std::move(selected.error()));
  const servers::ServerEntry& entry = selected->entry;
  const bool shares_official = entry.kind == servers::ServerKind::realm && !entry.game_exe_path &&
                               !a.own_folder.value_or(false);
  PickTarget target{entry.id, shares_official ? std::string(servers::kOfficialServerId) : entry.id};
  auto early = servers::check_server_change_allowed(env, c.core.state(), target.target_id);
  if (!early) return std::unexpected(std::move(early.error()));
  return target;
}

// Turns the picked folder into the game executable and stores it for the target, holding the
// launch-lock permit when the change concerns the selected server.
[[nodiscard]] std::expected<void, std::string> save_picked_game_path(const Context& c,
                                                                     const std::string& target,
                                                                     const fs::path& folder) {
  auto exe = install::resolve_picked_game_folder(folder);
  if (!exe) return std::unexpected(std::move(exe.error()));
  const servers::ServersEnv env = servers_env(c);
  auto permit = servers::check_server_change_allowed(env, c.core.state(), target);
  if (!permit) return std::unexpected(std::move(permit.error()));
  return servers::set_server_game_path(env, target, *exe);
}

asio::awaitable<Reply> get_install_status(Context c, ServerScopeArgs args) {
  auto work = [c, id = std::move(args.server_id)] { return status_of(c, view(id)); };
  auto answer = co_await c.core.tasks().blocking(std::move(work));
  co_return install_reply(std::move(answer));
}

asio::awaitable<Reply> pick_install_path(Context c, PickInstallPathArgs args) {
  auto check = [c, args] { return pick_target(c, args); };
  auto target = co_await c.core.tasks().blocking(std::move(check));
  if (!target) co_return job_lost();
  if (!*target) co_return fail(target->error());
  std::string title = args.title.value_or(install::kPickInstallPathTitle);
  auto dialog = [picker = &c.folder_picker, title] { return picker->pick_folder(title); };
  auto picked = co_await c.core.tasks().blocking(std::move(dialog));
  if (!picked) co_return job_lost();
  if (*picked) {
    auto save = [c, id = (*target)->target_id, folder = std::move(**picked)] {
      return save_picked_game_path(c, id, folder);
    };
    auto saved = co_await c.core.tasks().blocking(std::move(save));
    if (!saved) co_return job_lost();
    if (!*saved) co_return fail(saved->error());
  }
  auto work = [c, id = (*target)->server_id] { return status_of(c, id); };
  auto answer = co_await c.core.tasks().blocking(std::move(work));
  co_return install_reply(std::move(answer));
}

}  // namespace

void register_install_commands(Registry& r) {
  using enum Owner;
  r.add(async_command<ServerScopeArgs>("get_install_status", install, kInstallLost,
                                       get_install_status));
  r.add(async_command<PickInstallPathArgs>("pick_install_path", install, kInstallLost,
                                           pick_install_path));
}

}  // namespace ql::commands
