#include "servers/model/server_entry.hpp"

#include <fmt/format.h>
#include <array>
#include <span>

#include "core/echo_prefix.hpp"
#include "core/json_args.hpp"

namespace ql::servers {
namespace {

using Json = nlohmann::json;
using Fail = std::unexpected<std::string>;

// Reads a record's fields by name from an object or by position from an array.
class FieldSource {
 public:
  FieldSource(const Json& value, std::string_view type_name, std::span<const std::string_view> keys,
              std::size_t required_in_array)
      : value_(value), keys_(keys) {
    if (value.is_array()) {
      if (value.size() > keys.size() || value.size() < required_in_array) {
        error_ = fmt::format("invalid length {}, expected struct {} with {} elements", value.size(),
                             type_name, keys.size());
      }
    } else if (!value.is_object()) {
      error_ = fmt::format("invalid type: {}, expected struct {}", core::describe_json_value(value),
                           type_name);
    }
  }

  const std::optional<std::string>& error() const { return error_; }

  // The field's value; nullptr when absent. A repeated member fails.
  const Json* get(std::size_t index) {
    if (error_) return nullptr;
    if (value_.is_array()) return index < value_.size() ? &value_[index] : nullptr;
    auto it = value_.find(std::string(keys_[index]));
    if (it == value_.end()) return nullptr;
    if (it->is_discarded()) {
      error_ = fmt::format("duplicate field `{}`", keys_[index]);
      return nullptr;
    }
    return &*it;
  }

  void fail(std::string message) {
    if (!error_) error_ = std::move(message);
  }

  std::optional<std::string> optional_text(std::size_t index) {
    const Json* v = get(index);
    if (v == nullptr || v->is_null()) return std::nullopt;
    auto text = core::read_json_string(*v);
    if (!text) {
      fail(text.error());
      return std::nullopt;
    }
    return *text;
  }

  std::string required_text(std::size_t index) {
    const Json* v = get(index);
    if (v == nullptr) {
      fail(fmt::format("missing field `{}`", keys_[index]));
      return {};
    }
    auto text = core::read_json_string(*v);
    if (!text) fail(text.error());
    return text ? *text : std::string();
  }

  std::optional<ServerKind> kind(const Json* v) {
    if (v == nullptr || error_) return std::nullopt;
    const Json* name = v;
    if (v->is_object() && v->size() == 1 && v->begin().value().is_null()) {
      name_holder_ = v->begin().key();
      name = &name_holder_;
    }
    if (!name->is_string()) {
      fail(fmt::format("invalid type: {}, expected enum ServerKind",
                       core::describe_json_value(*name)));
      return std::nullopt;
    }
    const auto& text = name->get_ref<const std::string&>();
    for (ServerKind k : {ServerKind::official, ServerKind::realm, ServerKind::local}) {
      if (text == kind_name(k)) return k;
    }
    fail(fmt::format("unknown variant `{}`, expected one of `official`, `velmora_realm`, `local`",
                     core::echo_prefix(text)));
    return std::nullopt;
  }

 private:
  const Json& value_;
  std::span<const std::string_view> keys_;
  std::optional<std::string> error_;
  Json name_holder_;
};

constexpr std::array<std::string_view, 7> kEntryKeys = {
    "id", "kind", "name", "backendUrl", "realmName", "gameExePath", "hostPublicKey"};
constexpr std::array<std::string_view, 3> kStoredKeys = {"version", "selectedId", "servers"};
constexpr std::array<std::string_view, 4> kNewServerKeys = {"kind", "name", "backendUrl",
                                                            "realmName"};

}  // namespace

std::string_view kind_name(ServerKind kind) {
  switch (kind) {
    case ServerKind::official:
      return "official";
    case ServerKind::realm:
      return "velmora_realm";
    case ServerKind::local:
      return "local";
  }
  return "local";
}

std::string_view folder_source_name(FolderSource source) {
  switch (source) {
    case FolderSource::own:
      return "own";
    case FolderSource::official:
      return "official";
    case FolderSource::none:
      return "none";
  }
  return "none";
}

ServerEntry official_server_entry(std::string_view official_url,
                                  std::optional<std::string> game_exe_path) {
  return ServerEntry{.id = std::string(kOfficialServerId),
                     .kind = ServerKind::official,
                     .name = std::string(kOfficialServerName),
                     .backend_url = std::string(official_url),
                     .realm_name = std::nullopt,
                     .game_exe_path = std::move(game_exe_path),
                     .host_public_key = std::nullopt};
}

nlohmann::ordered_json write_server_entry(const ServerEntry& entry) {
  nlohmann::ordered_json out;
  out["id"] = entry.id;
  out["kind"] = kind_name(entry.kind);
  out["name"] = entry.name;
  if (entry.backend_url) out["backendUrl"] = *entry.backend_url;
  if (entry.realm_name) out["realmName"] = *entry.realm_name;
  if (entry.game_exe_path) out["gameExePath"] = *entry.game_exe_path;
  if (entry.host_public_key) out["hostPublicKey"] = *entry.host_public_key;
  return out;
}

nlohmann::ordered_json write_stored_servers(const StoredServers& stored) {
  nlohmann::ordered_json out;
  out["version"] = stored.version;
  out["selectedId"] = stored.selected_id ? nlohmann::ordered_json(*stored.selected_id) : nullptr;
  out["servers"] = nlohmann::ordered_json::array();
  for (const auto& entry : stored.servers) out["servers"].push_back(write_server_entry(entry));
  return out;
}

std::expected<ServerEntry, std::string> read_server_entry(const Json& value) {
  FieldSource f(value, "ServerEntry", kEntryKeys, 3);
  ServerEntry entry;
  entry.id = f.required_text(0);
  const Json* kind = f.get(1);
  if (kind == nullptr) f.fail("missing field `kind`");
  if (auto k = f.kind(kind)) entry.kind = *k;
  entry.name = f.required_text(2);
  entry.backend_url = f.optional_text(3);
  entry.realm_name = f.optional_text(4);
  entry.game_exe_path = f.optional_text(5);
  entry.host_public_key = f.optional_text(6);
  if (f.error()) return Fail(*f.error());
  return entry;
}

std::expected<StoredServers, std::string> read_stored_servers(const Json& value) {
  FieldSource f(value, "StoredServers", kStoredKeys, 0);
  StoredServers stored;
  if (const Json* v = f.get(0)) {
    if (auto n = core::read_json_u32(*v)) {
      stored.version = *n;
    } else {
      f.fail(n.error());
    }
  }
  stored.selected_id = f.optional_text(1);
  if (const Json* v = f.get(2)) {
    if (!v->is_array()) {
      f.fail(fmt::format("invalid type: {}, expected a sequence", core::describe_json_value(*v)));
    } else {
      stored.servers.reserve(v->size());
      for (const Json& item : *v) {
        auto entry = read_server_entry(item);
        if (!entry) {
          f.fail(std::move(entry.error()));
          break;
        }
        stored.servers.push_back(*std::move(entry));
      }
    }
  }
  if (f.error()) return Fail(*f.error());
  return stored;
}

std::expected<NewServer, std::string> read_new_server(const Json& value) {
  FieldSource f(value, "NewServer", kNewServerKeys, 1);
  NewServer server;
  const Json* kind = f.get(0);
  if (kind != nullptr && !kind->is_null()) server.kind = f.kind(kind);
  server.name = f.optional_text(1);
  server.backend_url = f.optional_text(2);
  server.realm_name = f.optional_text(3);
  if (f.error()) return Fail(*f.error());
  return server;
}

}  // namespace ql::servers
