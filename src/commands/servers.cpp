// Server list commands: the servers the player can choose and per-server settings (game
// executable, official installation). The realm directory's commands are in realm.cpp.
#include <string>
#include <tuple>

#include "commands/command_table.hpp"

namespace ql::commands {
namespace {

constexpr std::string_view kServersLost = "The server list task stopped unexpectedly.";

// A server to add, as the page sent it.
struct NewServer : ObjectRecord<NewServer> {
  static constexpr std::string_view kTypeName = "NewServer";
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
  NewServer server;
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

}  // namespace

void register_servers_commands(Registry& r) {
  using enum Owner;
  r.add(
      async_command<AcknowledgeLocalServerArgs>("acknowledge_local_server", servers, kServersLost));
  r.add(async_command<AddServerArgs>("add_server", servers, kServersLost));
  r.add(async_command("list_servers", servers, kServersLost));
  r.add(async_command<ServerIdArgs>("remove_server", servers, kServersLost));
  r.add(async_command<ServerIdArgs>("select_server", servers, kServersLost));
  r.add(async_command<SetServerGameExeArgs>("set_server_game_exe", servers, kServersLost));
  r.add(async_command<ServerIdArgs>("use_official_install", servers, kServersLost));
}

}  // namespace ql::commands
