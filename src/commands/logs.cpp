// Log commands: the launcher's log folders, the session history and the upload of the last
// session's logs.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "commands/account_job.hpp"
#include "commands/command_table.hpp"
#include "launch/log_upload.hpp"
#include "launch/session_history.hpp"
#include "logs/session_folders.hpp"
#include "servers/selected_server.hpp"

namespace ql::commands {
namespace {

struct RecentSessionsArgs {
  std::string account_id;
  std::optional<std::uint32_t> limit;
  static constexpr auto fields() {
    return std::tuple{arg("accountId", &RecentSessionsArgs::account_id),
                      arg("limit", &RecentSessionsArgs::limit)};
  }
};

// The recent sessions of the account under the selected server's key: "official" for the
// official server (and for a selection the list does not hold), else the entry's id; a realm
// entry has its own id, while a launch on a realm records "official".
asio::awaitable<Reply> native_recent_sessions(Context context, RecentSessionsArgs args) {
  const platform::KnownFolders* folders = &context.folders;
  const servers::ServersEnv env = servers_env(context);
  return await_account_job(context, [folders, args, env]() -> Reply {
    auto root = logs::session_log_root(*folders);
    if (!root) return fail(std::move(root.error()));
    const servers::ServerList list = servers::read_server_list(env);
    if (auto selected = servers::find_selected_server(list, std::nullopt, env.official_url);
        !selected) {
      return fail(std::move(selected.error()));
    }
    const std::string server_key = servers::effective_selected_id(list);
    const auto sessions = launch::list_launch_sessions(*root, server_key, args.account_id,
                                                       launch::history_limit(args.limit));
    return nlohmann::json(launch::write_launch_session_list(sessions));
  });
}

// The folder's checks come first; the accounts are needed only to send.
asio::awaitable<Reply> native_upload_last_session(Context context, NoArgs) {
  const platform::KnownFolders* folders = &context.folders;
  const config::BackendSettings* settings = &context.settings.backend;
  auth::AccountsOwner* accounts = &context.accounts;
  return await_account_job(context, [folders, settings, accounts]() -> Reply {
    auto plan = launch::prepare_last_session_upload(*folders);
    if (!plan) return fail(std::move(plan.error()));
    auto uploaded =
        launch::send_session_upload(*plan, accounts->clients(), *settings, accounts->sessions());
    if (!uploaded) return fail(std::move(uploaded.error()));
    return *uploaded;
  });
}

[[nodiscard]] Reply native_get_log_paths(const Context& context, const NoArgs&) {
  auto paths = launch::log_paths(context.folders);
  if (!paths) return fail(std::move(paths.error()));
  return nlohmann::json(*paths);
}

[[nodiscard]] Reply native_open_log_folder(const Context& context, const NoArgs&) {
  auto opened = launch::open_log_folder(context.folders, context.open_folder);
  if (!opened) return fail(std::move(opened.error()));
  return nullptr;
}

}  // namespace

void register_logs_commands(Registry& r) {
  using enum Owner;
  r.add(sync_command("native_get_log_paths", launch, native_get_log_paths));
  r.add(sync_command("native_open_log_folder", launch, native_open_log_folder));
  r.add(async_command<RecentSessionsArgs>("native_recent_sessions", launch,
                                          "The session history task stopped unexpectedly.",
                                          native_recent_sessions));
  r.add(async_command("native_upload_last_session", launch, "The upload task stopped unexpectedly.",
                      native_upload_last_session));
}

}  // namespace ql::commands
