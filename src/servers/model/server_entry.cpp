/*
 * Converts server records between memory and JSON in both directions. A reading function fills a
 * record field by field through one core::RecordReader, which remembers a failure, and asks ok()
 * at the end, so a half-filled record is dropped in favour of the message. Stored lists go through
 * read_server_entry element by element, while writing mirrors this with ordered JSON. Both
 * directions take the spelling of a kind from kind_name, so what is written can be read back.
 */
#include "servers/model/server_entry.hpp"

#include <fmt/format.h>
#include <array>
#include <span>

#include "core/echo_prefix.hpp"
#include "core/json_args.hpp"
#include "core/record_reader.hpp"

namespace ql::servers {
namespace {

using Json = nlohmann::json;
using Fail = std::unexpected<std::string>;

// A server kind: its name as text, or the map {"<name>": null} that names it as well.
std::optional<ServerKind> read_server_kind(core::RecordReader& reader, const Json& value) {
  // `name` points either at the given value or at name_holder, so both spellings share the checks
  // below: {"velmora_realm": null} is reduced to the string "velmora_realm" first.
  const Json* name = &value;
  Json name_holder;
  if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    name_holder = value.begin().key();
    name = &name_holder;
  }
  // An object with two members, or with one that is not null, was not reduced above and is refused
  // here as the wrong type.
  if (!name->is_string()) {
    reader.fail(fmt::format("invalid type: {}, expected enum ServerKind",
                            core::describe_json_value(*name)));
    return std::nullopt;
  }
  const auto& text = name->get_ref<const std::string&>();
  // This list is written out by hand: a new kind has to be added here, to the message below and to
  // kind_name, or entries of that kind could be written but not read.
  for (ServerKind k : {ServerKind::official, ServerKind::realm, ServerKind::local}) {
    if (text == kind_name(k)) return k;
  }
  reader.fail(
      fmt::format("unknown variant `{}`, expected one of `official`, `velmora_realm`, `local`",
                  core::echo_prefix(text)));
  return std::nullopt;
}

// The order matters, because a record given as an array is matched by position: ["a", "local",
// "b"] is id "a", kind local, name "b". Moving a key changes what such arrays mean.
constexpr std::array<std::string_view, 7> kEntryKeys = {
    "id", "kind", "name", "backendUrl", "realmName", "gameExePath", "hostPublicKey"};
constexpr std::array<std::string_view, 3> kStoredKeys = {"version", "selectedId", "servers"};
constexpr std::array<std::string_view, 4> kNewServerKeys = {"kind", "name", "backendUrl",
                                                            "realmName"};

// The server records are also read from the array of their values in key order (at least
// `minimum` of them); their failures are described, and null in an optional member is absent.
core::RecordForm server_record_form(std::string_view type_name,
                                    std::span<const std::string_view> keys, std::size_t minimum) {
  return {.describe = true,
          .type_name = type_name,
          .positional = {.keys = keys, .minimum = minimum},
          .null = core::NullMeans::absent};
}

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
  // Reached only by a value outside the enumerators, such as one made by a cast.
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
  // The id is the same constant that a new ServerList selects by default, so the two must stay
  // equal for the built-in server to be found.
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
  // An absent selection is written as null, unlike the optional fields of an entry, which are left
  // out. Reading treats both forms as no selection.
  out["selectedId"] = stored.selected_id ? nlohmann::ordered_json(*stored.selected_id) : nullptr;
  // Set before the loop so that an empty list is still written, as [].
  out["servers"] = nlohmann::ordered_json::array();
  for (const auto& entry : stored.servers) out["servers"].push_back(write_server_entry(entry));
  return out;
}

std::expected<ServerEntry, std::string> read_server_entry(const Json& value) {
  // The minimum of 3 covers id, kind and name, the first three keys; the four after them are
  // optional.
  core::RecordReader r(value, server_record_form("struct ServerEntry", kEntryKeys, 3));
  ServerEntry entry;
  entry.id = r.text("id");
  if (const Json* kind = r.value("kind")) {
    // A kind that cannot be read leaves the default in place, but the failure is already recorded
    // in `r`, so that default does not get out.
    if (auto k = read_server_kind(r, *kind)) entry.kind = *k;
  }
  entry.name = r.text("name");
  entry.backend_url = r.optional_text("backendUrl");
  entry.realm_name = r.optional_text("realmName");
  entry.game_exe_path = r.optional_text("gameExePath");
  entry.host_public_key = r.optional_text("hostPublicKey");
  if (!r.ok()) return Fail(r.error());
  return entry;
}

std::expected<StoredServers, std::string> read_stored_servers(const Json& value) {
  core::RecordReader r(value, server_record_form("struct StoredServers", kStoredKeys, 0));
  StoredServers stored;
  // A missing version keeps the record's initial 0. An explicit null is refused here, although the
  // form otherwise takes null as absent.
  stored.version = r.optional_u32("version", core::NullMeans::invalid).value_or(stored.version);
  stored.selected_id = r.optional_text("selectedId");
  if (const Json* servers = r.optional_array("servers", core::NullMeans::invalid)) {
    stored.servers.reserve(servers->size());
    for (const Json& item : *servers) {
      auto entry = read_server_entry(item);
      if (!entry) {
        // The message of the first bad entry becomes the message of the whole list: one bad entry
        // refuses all of it instead of being dropped silently.
        r.fail(entry.error());
        break;
      }
      stored.servers.push_back(*std::move(entry));
    }
  }
  if (!r.ok()) return Fail(r.error());
  return stored;
}

std::expected<NewServer, std::string> read_new_server(const Json& value) {
  core::RecordReader r(value, server_record_form("struct NewServer", kNewServerKeys, 1));
  NewServer server;
  // An unreadable kind and a missing one both give none here; the ok() check below tells them
  // apart, since only the unreadable one recorded a failure.
  if (const Json* kind = r.optional_value("kind")) server.kind = read_server_kind(r, *kind);
  server.name = r.optional_text("name");
  server.backend_url = r.optional_text("backendUrl");
  server.realm_name = r.optional_text("realmName");
  if (!r.ok()) return Fail(r.error());
  return server;
}

}  // namespace ql::servers
