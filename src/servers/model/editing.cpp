/*
 * Edits a ServerList held in memory. The official server is not an element of list.servers: it
 * exists as the reserved id kOfficialServerId, so functions taking an id handle that id apart
 * before or instead of a lookup. Text for new entries goes through the validators and is stored in
 * the form they return, which lets later duplicate checks use plain comparison. Each edit finishes
 * its checks before its first write, and that order is what keeps a refused list unchanged. Folder
 * rules rest on game_folders_overlap, which compares paths as text and never looks at the disk.
 */
#include "servers/model/editing.hpp"

#include <fmt/format.h>
#include <algorithm>

#include "servers/model/rules.hpp"
#include "servers/model/text.hpp"

namespace ql::servers {
namespace {

using Fail = std::unexpected<std::string>;

Fail edit_fail(std::string_view sentence) {
  return Fail(std::string(sentence));
}

ServerEntry* find_entry(ServerList& list, std::string_view id) {
  auto it = std::ranges::find(list.servers, id, &ServerEntry::id);
  return it == list.servers.end() ? nullptr : &*it;
}
const ServerEntry* find_entry(const ServerList& list, std::string_view id) {
  // The cast selects the overload above, which only reads; without it this function would call
  // itself forever.
  return find_entry(const_cast<ServerList&>(list), id);
}

// Text made only of white space counts as not given, so a blank form field does not trigger the
// "has no address" or "has no realm name" refusals.
bool given(const std::optional<std::string>& text) {
  return text && !trim_white_space(*text).empty();
}

// Builds the entry without touching the list; add_server_entry checks the display name and
// appends. The order of the tests decides which sentence the user sees when several things are
// wrong.
[[nodiscard]] std::expected<ServerEntry, std::string> new_realm(const ServerList& list,
                                                                const NewServer& server,
                                                                std::string id) {
  auto realm = validate_realm_name(server.realm_name.value_or(""));
  if (!realm) return Fail(std::move(realm.error()));
  if (given(server.backend_url)) return edit_fail(kRealmHasNoAddress);
  // The display name is optional for a realm and falls back to the realm name.
  std::string name = *realm;
  if (given(server.name)) {
    auto valid = validate_server_name(*server.name);
    if (!valid) return Fail(std::move(valid.error()));
    name = *valid;
  }
  for (const auto& entry : list.servers) {
    // Exact comparison is enough because validate_realm_name accepts no upper-case letters, so one
    // realm cannot be spelled in two cases.
    if (entry.realm_name == *realm) return Fail(realm_listed_sentence(*realm));
  }
  return ServerEntry{std::move(id), ServerKind::realm, std::move(name), std::nullopt,
                     *realm,        std::nullopt,      std::nullopt};
}

// The counterpart of new_realm: here the address and the display name are both required, and a
// missing one reaches its validator as empty text, which yields the matching sentence.
[[nodiscard]] std::expected<ServerEntry, std::string> new_local(const ServerList& list,
                                                                const NewServer& server,
                                                                std::string id) {
  auto address = validate_server_address(server.backend_url.value_or(""));
  if (!address) return Fail(std::move(address.error()));
  if (given(server.realm_name)) return edit_fail(kLocalHasNoRealmName);
  auto name = validate_server_name(server.name.value_or(""));
  if (!name) return Fail(std::move(name.error()));
  if (has_server_address(list, *address)) return edit_fail(kAddressListed);
  return ServerEntry{std::move(id), ServerKind::local, *std::move(name), *address,
                     std::nullopt,  std::nullopt,      std::nullopt};
}

}  // namespace

std::string realm_listed_sentence(std::string_view realm_name) {
  return fmt::format("The realm {} is already in your list.", realm_name);
}

std::string name_listed_sentence(std::string_view name) {
  return fmt::format("A server called \"{}\" is already in your list. Choose another name.", name);
}

std::string folder_taken_sentence(std::string_view name) {
  return fmt::format(
      "That folder already belongs to \"{}\" (or overlaps it). Only a Velmora realm may share the "
      "official install; every other server needs its own separate Quellmark folder.",
      name);
}

// Rebuilds a list from stored entries, dropping a bad entry instead of failing the whole list.
// Entries keep their order, and the first of several with the same id wins. Fields that do not
// belong to an entry's kind are cleared, so later code can rely on a realm having no address and a
// local server having no realm name or host key.
ServerList normalize_server_list(const std::optional<std::string>& selected_id,
                                 std::vector<ServerEntry> servers) {
  ServerList list;
  for (auto& entry : servers) {
    // Counts accepted entries, so dropped ones do not use up places.
    if (list.servers.size() == kMaxServers) break;
    if (!is_valid_stored_id(entry.id) || find_entry(list, entry.id) != nullptr) continue;
    auto name = validate_server_name(entry.name);
    if (!name) continue;
    entry.name = *std::move(name);
    if (entry.kind == ServerKind::official) continue;
    if (entry.kind == ServerKind::realm) {
      auto realm = validate_realm_name(entry.realm_name.value_or(""));
      if (!realm) continue;
      entry.realm_name = *std::move(realm);
      entry.backend_url.reset();
      if (entry.host_public_key) {
        auto key = check_realm_host_key(*entry.host_public_key);
        // A malformed key costs the realm only its key, not its place in the list; it can be set
        // again through confirm_realm_host_key.
        entry.host_public_key =
            key ? std::optional<std::string>(*std::move(key)) : std::optional<std::string>();
      }
    } else {
      auto address = validate_server_address(entry.backend_url.value_or(""));
      if (!address) continue;
      entry.backend_url = *std::move(address);
      entry.realm_name.reset();
      entry.host_public_key.reset();
    }
    if (entry.game_exe_path && trim_white_space(*entry.game_exe_path).empty()) {
      entry.game_exe_path.reset();
    }
    list.servers.push_back(std::move(entry));
  }
  // Runs after the loop because the selected entry may have been dropped. An id that no longer
  // resolves leaves selected_id at its default.
  if (selected_id &&
      (*selected_id == kOfficialServerId || find_entry(list, *selected_id) != nullptr)) {
    list.selected_id = *selected_id;
  }
  return list;
}

// The id is taken as given. The caller must supply one that is not in the list, since lookups stop
// at the first match, and one that is_valid_stored_id accepts, since normalize_server_list drops
// others.
std::expected<ServerEntry, std::string> add_server_entry(ServerList& list, const NewServer& server,
                                                         std::string id) {
  if (list.servers.size() >= kMaxServers) return edit_fail(kListFull);
  if (!server.kind) return edit_fail(kChooseKind);
  if (*server.kind == ServerKind::official) return edit_fail(kOfficialNothingToAdd);
  auto entry = *server.kind == ServerKind::realm ? new_realm(list, server, std::move(id))
                                                 : new_local(list, server, std::move(id));
  if (!entry) return entry;
  // Names are compared in lower case, so "Home" and "HOME" clash, and the official server's name
  // is reserved even though it is not in the list.
  const std::string lowered = unicode_lower(entry->name);
  const bool taken = lowered == unicode_lower(kOfficialServerName) ||
                     std::ranges::any_of(list.servers, [&](const auto& e) {
                       return unicode_lower(e.name) == lowered;
                     });
  if (taken) return Fail(name_listed_sentence(entry->name));
  list.servers.push_back(*entry);
  return entry;
}

std::expected<ServerEntry, std::string> remove_server_entry(ServerList& list, std::string_view id) {
  if (id == kOfficialServerId) return edit_fail(kOfficialNotRemovable);
  auto it = std::ranges::find(list.servers, id, &ServerEntry::id);
  if (it == list.servers.end()) return edit_fail(kNotInList);
  ServerEntry removed = std::move(*it);
  list.servers.erase(it);
  // Removing the selected server falls back to the official one, so selected_id does not point at
  // a missing entry.
  if (list.selected_id == id) list.selected_id = kOfficialServerId;
  return removed;
}

std::expected<void, std::string> select_server_entry(ServerList& list, std::string_view id) {
  if (id != kOfficialServerId && find_entry(list, id) == nullptr) return edit_fail(kNotInList);
  list.selected_id = id;
  return {};
}

std::expected<void, std::string> set_entry_game_path(ServerList& list, std::string_view id,
                                                     std::string_view game_exe,
                                                     const std::optional<std::string>& official) {
  if (id == kOfficialServerId) return edit_fail(kOfficialFolderSeparate);
  // The folder check also refuses an unknown id, and it runs before anything is written.
  if (auto allowed = check_local_game_folder(list, id, game_exe, official); !allowed) {
    return allowed;
  }
  ServerEntry* entry = find_entry(list, id);
  if (entry == nullptr) return edit_fail(kNotInList);
  entry->game_exe_path = std::string(game_exe);
  return {};
}

// Decides whether a server may use the folder of game_exe. A local server may not overlap the
// official install, while a realm may. A local server or a realm may not overlap a folder saved
// for another entry. For the official id, only folders of local servers count as conflicts.
std::expected<void, std::string> check_local_game_folder(
    const ServerList& list, std::string_view id, std::string_view game_exe,
    const std::optional<std::string>& official) {
  ServerKind kind = ServerKind::official;
  if (id != kOfficialServerId) {
    const ServerEntry* entry = find_entry(list, id);
    if (entry == nullptr) return edit_fail(kNotInList);
    kind = entry->kind;
  }
  if (kind == ServerKind::local && official && game_folders_overlap(game_exe, *official)) {
    return edit_fail(kLocalOnOfficialFolder);
  }
  for (const auto& other : list.servers) {
    // The entry's own saved folder is skipped, so choosing the same folder again is accepted.
    // Entries without a path have no folder of their own to protect.
    if (other.id == id || !other.game_exe_path) continue;
    if (kind == ServerKind::official && other.kind != ServerKind::local) continue;
    if (game_folders_overlap(game_exe, *other.game_exe_path)) {
      return Fail(folder_taken_sentence(other.name));
    }
  }
  return {};
}

std::expected<void, std::string> confirm_realm_host_key(ServerList& list, std::string_view id,
                                                        std::string_view key) {
  // The key is checked before the id is looked up, so a malformed key is reported even for an
  // unknown server.
  auto checked = check_realm_host_key(key);
  if (!checked) return Fail(std::move(checked.error()));
  ServerEntry* entry = find_entry(list, id);
  if (entry == nullptr) return edit_fail(kNotInList);
  if (entry->kind != ServerKind::realm) return edit_fail(kOnlyRealmHasHost);
  entry->host_public_key = *std::move(checked);
  return {};
}

std::expected<void, std::string> use_official_install_entry(ServerList& list, std::string_view id) {
  ServerEntry* entry = find_entry(list, id);
  if (entry == nullptr) return edit_fail(kNotInList);
  if (entry->kind != ServerKind::realm) return edit_fail(kOnlyRealmUsesOfficial);
  // For a realm, having no path of its own means using the official install.
  entry->game_exe_path.reset();
  return {};
}

// Expects an address already normalised by validate_server_address. Realms have no address, and an
// empty optional does not equal any text, so they never match.
bool has_server_address(const ServerList& list, std::string_view address) {
  return std::ranges::any_of(list.servers, [&](const auto& e) { return e.backend_url == address; });
}

std::vector<std::string> game_folder_parts(std::string_view game_exe) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Runs one step past the end so that the last component is seen too; that one is the file name
  // and is left out. "C:\Games\Quellmark\Tessel\Binaries\Win64\game.exe" first gives c:, games,
  // quellmark, tessel, binaries, win64, and then c:, games, quellmark once the standard tail is
  // removed.
  for (std::size_t i = 0; i <= game_exe.size(); ++i) {
    if (i < game_exe.size() && game_exe[i] != '/' && game_exe[i] != '\\') continue;
    const std::string_view part = game_exe.substr(start, i - start);
    if (i == game_exe.size()) break;  // the executable itself
    if (!part.empty() && part != "." && part != "..") parts.push_back(unicode_lower(part));
    start = i + 1;
  }
  const auto ends_with = [&](std::initializer_list<std::string_view> tail) {
    // The size test must come first, or the iterator would be moved to before the beginning of a
    // short path.
    return parts.size() >= tail.size() &&
           std::equal(tail.begin(), tail.end(), parts.end() - static_cast<long>(tail.size()));
  };
  // The longer tail has to be tried first: such a path also ends in binaries/win64, and the
  // shorter match would leave "tessel" behind.
  if (ends_with({"tessel", "binaries", "win64"})) {
    parts.resize(parts.size() - 3);
  } else if (ends_with({"binaries", "win64"})) {
    parts.resize(parts.size() - 2);
  }
  return parts;
}

bool game_folders_overlap(std::string_view a, std::string_view b) {
  const auto pa = game_folder_parts(a);
  const auto pb = game_folder_parts(b);
  // A bare file name has no folder to compare, so the answer leans towards a conflict and the
  // callers refuse it.
  if (pa.empty() || pb.empty()) return true;
  const auto& shorter = pa.size() <= pb.size() ? pa : pb;
  const auto& longer = pa.size() <= pb.size() ? pb : pa;
  // Compares whole components, not characters: D:/Games/Quell and D:/Games/Quellmark do not
  // overlap, whereas D:/Games and D:/Games/Quell do.
  return std::equal(shorter.begin(), shorter.end(), longer.begin());
}

}  // namespace ql::servers
