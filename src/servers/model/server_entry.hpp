// The records of the server list: the kinds of server, one entry, what the player asks to add,
// the file record and the list in memory, with their JSON forms.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ql::servers {

inline constexpr std::string_view kOfficialServerId = "official";
inline constexpr std::string_view kOfficialServerName = "Quellmark: The Velmora";
inline constexpr std::size_t kMaxServers = 32;

enum class ServerKind { official, realm, local };
enum class FolderSource { own, official, none };

std::string_view kind_name(ServerKind kind);
std::string_view folder_source_name(FolderSource source);

struct ServerEntry {
  std::string id;
  ServerKind kind = ServerKind::local;
  std::string name;
  std::optional<std::string> backend_url;
  std::optional<std::string> realm_name;
  std::optional<std::string> game_exe_path;
  std::optional<std::string> host_public_key;
  bool operator==(const ServerEntry&) const = default;
};

struct NewServer {
  std::optional<ServerKind> kind;
  std::optional<std::string> name;
  std::optional<std::string> backend_url;
  std::optional<std::string> realm_name;
};

struct StoredServers {
  std::uint32_t version = 0;
  std::optional<std::string> selected_id;
  std::vector<ServerEntry> servers;
};

struct ServerList {
  std::string selected_id{kOfficialServerId};
  std::vector<ServerEntry> servers;
  bool operator==(const ServerList&) const = default;
};

// The built-in official server with the official install's executable, when known.
ServerEntry official_server_entry(std::string_view official_url,
                                  std::optional<std::string> game_exe_path);

// Writing: keys in field order, absent optional fields left out.
nlohmann::ordered_json write_server_entry(const ServerEntry& entry);
nlohmann::ordered_json write_stored_servers(const StoredServers& stored);

// Reading, as an object or as an array of the values in field order; the reader's own message
// on failure. A member that was given twice (the strict parser's discarded value) fails.
[[nodiscard]] std::expected<ServerEntry, std::string> read_server_entry(
    const nlohmann::json& value);
[[nodiscard]] std::expected<StoredServers, std::string> read_stored_servers(
    const nlohmann::json& value);
[[nodiscard]] std::expected<NewServer, std::string> read_new_server(const nlohmann::json& value);

}  // namespace ql::servers
