// Server list commands: the servers the player can choose and per-server settings (game
// executable, official installation). The realm directory's commands are in realm.cpp.
#include <string>
#include <tuple>

#include "commands/account_job.hpp"
#include "commands/command_table.hpp"
#include "install/install_config.hpp"
#include "servers/local_warning.hpp"
#include "servers/model/rules.hpp"
#include "servers/selected_server.hpp"
#include "servers/server_views.hpp"

namespace ql::commands {
namespace {

namespace fs = std::filesystem;

// The unnamed namespace keeps this constant local, so realm.cpp can define one with the same name.
constexpr std::string_view kServersLost = "The server list task stopped unexpectedly.";
constexpr std::string_view kOnlyLocalHasWarning = "Only a local server has this warning.";

// A server to add, as the page sent it: an object, or an array of its values in the order
// kind, name, backendUrl, realmName.
struct NewServerArg {
  static constexpr std::string_view kTypeName = "NewServer";
  servers::NewServer value;
  // This type has read() in place of fields() because the page may send an array as well as an
  // object. Parsing is left to read_new_server, whose error text is passed on unchanged.
  static std::expected<NewServerArg, std::string> read(const nlohmann::json& json) {
    auto server = servers::read_new_server(json);
    if (!server) return std::unexpected(std::move(server.error()));
    return NewServerArg{*std::move(server)};
  }
};

struct ServerIdArgs {
  std::string server_id;
  static constexpr auto fields() { return std::tuple{arg("serverId", &ServerIdArgs::server_id)}; }
};

struct AcknowledgeLocalServerArgs {
  std::string server_id;
  bool remember = false;
  static constexpr auto fields() {
    return std::tuple{arg("serverId", &AcknowledgeLocalServerArgs::server_id),
                      arg("remember", &AcknowledgeLocalServerArgs::remember)};
  }
};

struct AddServerArgs {
  NewServerArg server;
  static constexpr auto fields() { return std::tuple{arg("server", &AddServerArgs::server)}; }
};

struct SetServerGameExeArgs {
  std::string server_id;
  std::string path;
  static constexpr auto fields() {
    return std::tuple{arg("serverId", &SetServerGameExeArgs::server_id),
                      arg("path", &SetServerGameExeArgs::path)};
  }
};

// The answer shared by the commands here: the list read afresh, so call it after the change has
// been made. The writer gives text, which is parsed back so that the reply holds JSON rows and not
// one string; parse throws if that text is not valid JSON.
[[nodiscard]] Reply rows(const servers::ServersEnv& env) {
  return nlohmann::json::parse(servers::write_server_list(servers::list_server_views(env)));
}

// Runs `work` (env) -> Reply as the command's job.
template <class Work>
asio::awaitable<Reply> run_list_job(Context context, Work work) {
  // The environment is made before the job is queued and is then owned by the job, as is the work.
  // The lambda is not mutable, so work must be callable as const.
  return await_account_job(
      context,
      [env = servers_env(context), work = std::move(work)]() -> Reply { return work(env); });
}

asio::awaitable<Reply> list_servers(Context context, NoArgs) {
  return run_list_job(context, [](const servers::ServersEnv& env) { return rows(env); });
}

// Adds the entry, then answers the new list. The official address is refused here for local
// servers before anything is written.
asio::awaitable<Reply> add_server(Context context, AddServerArgs args) {
  return run_list_job(context, [args](const servers::ServersEnv& env) -> Reply {
    const servers::NewServer& server = args.server.value;
    if (server.kind == servers::ServerKind::local) {
      // A missing address is checked as empty text. An address that fails validation is not
      // reported at this point: the code goes on to servers::add_server, and only a valid address
      // that matches the official one is refused here.
      auto address = servers::validate_server_address(server.backend_url.value_or(""));
      if (address && servers::is_official_address(*address, env.official_url)) {
        return fail(std::string(servers::kOfficialAddress));
      }
    }
    if (auto added = servers::add_server(env, server); !added) return fail(added.error());
    return rows(env);
  });
}

// The steps run in a fixed order: refuse the official entry, get the permit, remove the entry,
// then clean up what belonged to it. A failure in the first three ends the command; the clean-up
// cannot.
asio::awaitable<Reply> remove_server(Context context, ServerIdArgs args) {
  core::ProcessState* process = &context.core.state();
  auth::AccountsState* accounts = &context.accounts.accounts();
  return run_list_job(context, [args, process, accounts](const servers::ServersEnv& env) -> Reply {
    // Tested before the permit, so the official server gets this sentence even at a time when
    // changes are blocked.
    if (args.server_id == servers::kOfficialServerId) {
      return fail(std::string(servers::kOfficialNotRemovable));
    }
    // The named variable keeps the permit alive until the job returns, so it spans the removal,
    // the clean-up and the final read. A temporary would end before the removal began.
    auto permit = servers::check_server_change_allowed(env, *process, args.server_id);
    if (!permit) return fail(std::move(permit.error()));
    auto removed = servers::remove_server(env, args.server_id);
    if (!removed) return fail(std::move(removed.error()));
    // Once the entry has left servers.json the removal stands, whatever the clean-up meets.
    if (auto target = servers::forget_server_state(env, *removed)) {
      // The cached token goes as well as the stored data; clearing the store alone would leave the
      // token in memory. The result of clear is dropped on purpose, since the entry is already
      // gone.
      accounts->sessions().drop_cached_access_token(*target);
      (void)accounts->store().clear(*target);
    }
    return rows(env);
  });
}

// Changes the selection under a permit that depends on the process state alone; unlike the other
// changes, it is not tied to a server id.
asio::awaitable<Reply> select_server(Context context, ServerIdArgs args) {
  core::ProcessState* process = &context.core.state();
  return run_list_job(context, [args, process](const servers::ServersEnv& env) -> Reply {
    auto permit = servers::lock_for_server_change(*process);
    if (!permit) return fail(std::move(permit.error()));
    if (auto selected = servers::select_server(env, args.server_id); !selected) {
      return fail(selected.error());
    }
    return rows(env);
  });
}

// Accepts either the game executable or a folder picked by the player, and stores the executable
// that was found, not the text that was sent.
asio::awaitable<Reply> set_server_game_exe(Context context, SetServerGameExeArgs args) {
  core::ProcessState* process = &context.core.state();
  return run_list_job(context, [args, process](const servers::ServersEnv& env) -> Reply {
    auto permit = servers::check_server_change_allowed(env, *process, args.server_id);
    if (!permit) return fail(std::move(permit.error()));
    const fs::path path(args.path);
    // With an error code, is_regular_file answers false and does not throw. An existing file such
    // as Game/play.exe is validated as the executable; the folder Game, a missing path or an
    // unreadable one goes to the folder resolver, whose error then reaches the page.
    std::error_code ec;
    auto exe = fs::is_regular_file(path, ec) ? install::validate_game_exe_path(path)
                                             : install::resolve_picked_game_folder(path);
    if (!exe) return fail(std::move(exe.error()));
    if (auto set = servers::set_server_game_path(env, args.server_id, *exe); !set) {
      return fail(set.error());
    }
    return rows(env);
  });
}

// Needs the same permit as setting an executable by hand, since it too changes which installation
// the server uses.
asio::awaitable<Reply> use_official_install(Context context, ServerIdArgs args) {
  core::ProcessState* process = &context.core.state();
  return run_list_job(context, [args, process](const servers::ServersEnv& env) -> Reply {
    auto permit = servers::check_server_change_allowed(env, *process, args.server_id);
    if (!permit) return fail(std::move(permit.error()));
    if (auto used = servers::use_official_install(env, args.server_id); !used) {
      return fail(used.error());
    }
    return rows(env);
  });
}

// Answers a different sentence for an unknown id and for a server that is not local, so both are
// checked before the warning is accepted. It takes no permit.
asio::awaitable<Reply> acknowledge_local_server(Context context, AcknowledgeLocalServerArgs args) {
  return run_list_job(context, [args](const servers::ServersEnv& env) -> Reply {
    const servers::ServerList list = servers::read_server_list(env);
    // Compares by the id member. The end check has to come before the kind is read through the
    // iterator.
    auto it = std::ranges::find(list.servers, args.server_id, &servers::ServerEntry::id);
    if (it == list.servers.end()) return fail(std::string(servers::kNotInList));
    if (it->kind != servers::ServerKind::local) return fail(std::string(kOnlyLocalHasWarning));
    if (auto accepted =
            servers::acknowledge_local_server_warning(env, args.server_id, args.remember);
        !accepted) {
      return fail(accepted.error());
    }
    return rows(env);
  });
}

}  // namespace

void register_servers_commands(Registry& r) {
  using enum Owner;
  r.add(async_command<AcknowledgeLocalServerArgs>("acknowledge_local_server", servers, kServersLost,
                                                  acknowledge_local_server));
  r.add(async_command<AddServerArgs>("add_server", servers, kServersLost, add_server));
  // Takes NoArgs, so no argument struct is named.
  r.add(async_command("list_servers", servers, kServersLost, list_servers));
  r.add(async_command<ServerIdArgs>("remove_server", servers, kServersLost, remove_server));
  r.add(async_command<ServerIdArgs>("select_server", servers, kServersLost, select_server));
  r.add(async_command<SetServerGameExeArgs>("set_server_game_exe", servers, kServersLost,
                                            set_server_game_exe));
  r.add(async_command<ServerIdArgs>("use_official_install", servers, kServersLost,
                                    use_official_install));
}

}  // namespace ql::commands
