// Per-server installation commands: where a server's game is installed and whether it is ready.
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "commands/command_table.hpp"
#include "commands/install_answers.hpp"
#include "commands/lost_sentences.hpp"
#include "commands/shared_args.hpp"
#include "install/builtin_manifest.hpp"
#include "install/install_config.hpp"
#include "install/jobs/folder_picker.hpp"
#include "install/jobs/install_jobs.hpp"
#include "install/jobs/install_status.hpp"

namespace ql::commands {
namespace {

inline constexpr char kServerNotListed[] = "That server is not in your list.";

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

// The official server is the only one kept so far: it is the selection, and every other id
// names no entry.
std::expected<void, std::string> check_server_listed(const std::optional<std::string>& server_id) {
  if (server_id && *server_id != "official") return std::unexpected(std::string(kServerNotListed));
  return {};
}

// The server a status is about.
std::expected<install::StatusServer, std::string> resolve_server(
    const Context& c, const std::optional<std::string>& server_id) {
  if (auto listed = check_server_listed(server_id); !listed) {
    return std::unexpected(std::move(listed.error()));
  }
  return install::official_status_server(c.folders);
}

InstallAnswer status_of(const Context& c, const std::optional<std::string>& server_id) {
  auto server = resolve_server(c, server_id);
  if (!server) return std::unexpected(std::move(server.error()));
  const auto facts = install::builtin_manifest_facts(c.settings.install);
  return install::install_status_for_server(*c.install, *server, facts ? facts->changelist : 0);
}

// Turns the picked folder into the game executable and stores it as the official install while
// holding the launch lock.
std::expected<void, std::string> save_picked_game_path(const Context& c,
                                                       const std::filesystem::path& folder) {
  auto exe = install::resolve_picked_game_folder(folder);
  if (!exe) return std::unexpected(std::move(exe.error()));
  auto permit = install::lock_for_official_install_change(c.state);
  if (!permit) return std::unexpected(std::move(permit.error()));
  return install::write_install_config(c.folders, *exe);
}

asio::awaitable<Reply> get_install_status(Context c, ServerScopeArgs args) {
  if (auto listed = check_server_listed(args.server_id); !listed) co_return fail(listed.error());
  if (c.install == nullptr) co_return job_lost();
  auto work = [c, id = std::move(args.server_id)] { return status_of(c, id); };
  auto answer = co_await c.runtime.blocking(std::move(work));
  co_return install_reply(std::move(answer));
}

asio::awaitable<Reply> pick_install_path(Context c, PickInstallPathArgs args) {
  // Only the official install can change until the server list keeps other servers.
  if (auto listed = check_server_listed(args.server_id); !listed) co_return fail(listed.error());
  if (c.install == nullptr || c.folder_picker == nullptr) co_return job_lost();
  // An early check spares the player a dialog whose choice would be refused.
  if (auto early = install::lock_for_official_install_change(c.state); !early) {
    co_return fail(early.error());
  }
  std::string title = args.title.value_or(install::kPickInstallPathTitle);
  auto dialog = [picker = c.folder_picker, title] { return picker->pick_folder(title); };
  auto picked = co_await c.runtime.blocking(std::move(dialog));
  if (!picked) co_return job_lost();
  if (*picked) {
    auto save = [c, folder = std::move(**picked)] { return save_picked_game_path(c, folder); };
    auto saved = co_await c.runtime.blocking(std::move(save));
    if (!saved) co_return job_lost();
    if (!*saved) co_return fail(saved->error());
  }
  auto work = [c, id = std::move(args.server_id)] { return status_of(c, id); };
  auto answer = co_await c.runtime.blocking(std::move(work));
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
