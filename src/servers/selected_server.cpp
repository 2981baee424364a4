/*
 * Keeps the player's server list in a file and works out from it which server, game executable and
 * backend target apply. Changes go through run_change, which holds one lock from reading the file
 * to saving it. Reads take no lock and fall back to the default list when the file cannot be read.
 * The resolve functions then combine the list with the official install, which is stored
 * separately, and a selection that is no longer listed counts as the official server.
 */
#include "servers/selected_server.hpp"

#include <fmt/format.h>
#include <openssl/sha.h>
#include <chrono>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/ascii_case.hpp"
#include "core/hex.hpp"
#include "core/strict_json.hpp"
#include "core/utf8.hpp"
#include "install/install_config.hpp"
#include "platform/atomic_file.hpp"
#include "platform/process.hpp"
#include "servers/model/rules.hpp"

namespace ql::servers {
namespace {

namespace fs = std::filesystem;
using Fail = std::unexpected<std::string>;

Fail selection_fail(std::string_view sentence) {
  return Fail(std::string(sentence));
}

std::optional<std::string> path_text(const std::optional<fs::path>& path) {
  if (!path) return std::nullopt;
  // Lossy, so a path that is not valid UTF-8 still gives text that can be stored as JSON.
  return core::utf8_lossy(path->string());
}

std::optional<fs::path> official_install(const ServersEnv& env) {
  return install::read_install_config(*env.folders);
}

// Load, change, compare, set aside, save; `change` reports its own refusal.
template <class R>
[[nodiscard]] std::expected<R, std::string> run_change(const ServersEnv& env,
                                                       const ServerListChange<R>& change) {
  // The lock lives in the state, so without a state no change is attempted.
  if (env.state == nullptr) return selection_fail(kServersSaveFailed);
  auto dir = install::app_data_dir(*env.folders);
  if (!dir) return Fail(std::move(dir.error()));
  // Held until the save is done. If it covered only the write, two changes could start from the
  // same list and the later save would drop the earlier one.
  std::lock_guard lock(env.state->servers_file_lock);
  auto parsed = parse_servers_file(*dir);
  // A file that exists but cannot be read stops the change here; going on with a default list
  // would overwrite the player's servers.
  if (!parsed) return Fail(std::move(parsed.error()));
  const ServerList before = parsed->list;
  auto result = change(parsed->list);
  if (!result) return result;
  // A change without effect writes nothing, and a damaged file then stays where it is. The
  // comparison uses the normalized list, so normalizing alone does not cause a save either.
  if (parsed->list == before) return result;
  // The list here started from the default one, so saving over the damaged file would destroy what
  // could still be recovered by hand. It is renamed with ".bad" added, replacing an earlier one,
  // and if that fails nothing is saved.
  if (parsed->damaged) {
    std::error_code ec;
    fs::rename(*dir / kServersFileName, *dir / fmt::format("{}.bad", kServersFileName), ec);
    if (ec) return selection_fail(kServersDamagedNotSetAside);
  }
  if (auto saved = save_server_list(*dir, parsed->list); !saved) return Fail(saved.error());
  return result;
}

}  // namespace

std::expected<ParsedServers, std::string> parse_servers_file(const fs::path& data_dir) {
  const fs::path file = data_dir / kServersFileName;
  std::error_code ec;
  const auto status = fs::status(file, ec);
  // No file yet is the normal first state: the default list, not damaged. This is tested before ec
  // because a missing file may set ec as well.
  if (status.type() == fs::file_type::not_found) return ParsedServers{};
  if (ec || status.type() == fs::file_type::directory) return selection_fail(kServersReadFailed);
  std::ifstream in(file, std::ios::binary);
  if (!in) return selection_fail(kServersReadFailed);
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return selection_fail(kServersReadFailed);
  auto document = core::parse_strict_json(text.view(), core::RepeatedMember::poisoned);
  // Text that was read but makes no sense is not an error: it gives the default list with the
  // damaged mark, which run_change uses to set the file aside.
  if (!document) return ParsedServers{{}, true};
  auto stored = read_stored_servers(document->value);
  if (!stored) return ParsedServers{{}, true};
  return ParsedServers{normalize_server_list(stored->selected_id, std::move(stored->servers)),
                       false};
}

std::string servers_file_text(const ServerList& list) {
  return write_stored_servers({1, list.selected_id, list.servers}).dump(2);
}

std::expected<void, std::string> save_server_list(const fs::path& data_dir,
                                                  const ServerList& list) {
  std::string text;
  // dump throws when a string is not valid UTF-8. The text is built completely before the file is
  // touched, so such a failure leaves the stored list as it was.
  try {
    text = servers_file_text(list);
  } catch (const nlohmann::json::exception&) {
    return selection_fail(kServersEncodeFailed);
  }
  if (!platform::replace_file(data_dir / kServersFileName, text, ".tmp")) {
    return selection_fail(kServersSaveFailed);
  }
  return {};
}

// For readers only: it hides a read failure behind the default list. Code that means to save must
// go through update_server_list, which reports that failure.
ServerList read_server_list(const ServersEnv& env) {
  auto dir = install::app_data_dir(*env.folders);
  if (!dir) return {};
  auto parsed = parse_servers_file(*dir);
  return parsed ? std::move(parsed->list) : ServerList{};
}

std::expected<void, std::string> update_server_list(const ServersEnv& env,
                                                    const ServerListChange<void>& change) {
  return run_change(env, change);
}

std::expected<ServerEntry, std::string> update_server_list(
    const ServersEnv& env, const ServerListChange<ServerEntry>& change) {
  return run_change(env, change);
}

std::expected<ServerEntry, std::string> remove_server(const ServersEnv& env, std::string_view id) {
  return update_server_list(env, ServerListChange<ServerEntry>(
                                     [id](ServerList& l) { return remove_server_entry(l, id); }));
}

std::expected<void, std::string> add_server(const ServersEnv& env, const NewServer& server) {
  ServersState* state = env.state;
  return update_server_list(
      env, ServerListChange<void>([&](ServerList& l) -> std::expected<void, std::string> {
        // The id is made inside the change, so it is checked against the list as it stands under
        // the lock.
        auto added = add_server_entry(l, server, new_server_id(*state, l));
        if (!added) return Fail(std::move(added.error()));
        return {};
      }));
}

std::expected<void, std::string> select_server(const ServersEnv& env, std::string_view id) {
  return update_server_list(
      env, ServerListChange<void>([id](ServerList& l) { return select_server_entry(l, id); }));
}

std::expected<void, std::string> set_realm_host_key(const ServersEnv& env, std::string_view id,
                                                    std::string_view key) {
  return update_server_list(env, ServerListChange<void>([id, key](ServerList& l) {
                              return confirm_realm_host_key(l, id, key);
                            }));
}

std::expected<void, std::string> use_official_install(const ServersEnv& env, std::string_view id) {
  return update_server_list(env, ServerListChange<void>([id](ServerList& l) {
                              return use_official_install_entry(l, id);
                            }));
}

std::expected<void, std::string> set_server_game_path(const ServersEnv& env, std::string_view id,
                                                      const fs::path& game_exe) {
  if (env.state == nullptr) return selection_fail(kServersSaveFailed);
  if (auto dir = install::app_data_dir(*env.folders); !dir) return Fail(std::move(dir.error()));
  // Read before the change, so every folder rule inside it works with the same official path.
  const std::optional<std::string> official = path_text(official_install(env));
  const std::string exe = core::utf8_lossy(game_exe.string());
  const platform::KnownFolders* folders = env.folders;
  return update_server_list(
      env, ServerListChange<void>([&](ServerList& l) -> std::expected<void, std::string> {
        // Other servers keep their path in the list. The official server's path goes to the
        // install config instead, after the folder check, and while the list lock is still held.
        if (id != kOfficialServerId) return set_entry_game_path(l, id, exe, official);
        if (auto allowed = check_local_game_folder(l, id, exe, official); !allowed) return allowed;
        return install::write_install_config(*folders, game_exe);
      }));
}

// Hashes time, process id and a counter, and keeps 6 bytes of the digest as 12 hex digits, so an
// id is "s-" plus 12 characters. Such a short id could repeat, so it is compared with the list and
// made again if taken.
std::string new_server_id(ServersState& state, const ServerList& list) {
  for (;;) {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 gives a negative count, which is raised to 0.
    const auto nanos = std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
    // The counter moves on at each turn, so a retry hashes a different seed even when the clock
    // has not advanced.
    const std::uint32_t count = state.server_id_counter.fetch_add(1);
    const std::string seed = fmt::format("{}-{}-{}", nanos, platform::current_process_id(), count);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(seed.data()), seed.size(), digest);
    std::string id = "s-" + core::to_lower_hex({digest, 6});
    if (std::ranges::find(list.servers, id, &ServerEntry::id) == list.servers.end()) return id;
  }
}

// The stored selection may name a server that is gone. The official server needs no list entry, so
// its id is accepted without a search.
std::string effective_selected_id(const ServerList& list) {
  if (list.selected_id == kOfficialServerId ||
      std::ranges::find(list.servers, list.selected_id, &ServerEntry::id) != list.servers.end()) {
    return list.selected_id;
  }
  return std::string(kOfficialServerId);
}

// Fails only when the id is not in the list. A server that is listed but has no usable game is
// still returned, without an executable and, where a saved path was refused, with the sentence
// saying why.
std::expected<SelectedServer, std::string> resolve_server_game_path(
    const ServerList& list, const std::optional<fs::path>& official_exe,
    std::optional<std::string_view> id, std::string_view official_url) {
  const std::string wanted = id ? std::string(*id) : effective_selected_id(list);
  // The official entry is built here from the URL and the install config, not looked up. Its
  // executable is none while no install is known.
  if (wanted == kOfficialServerId) {
    return SelectedServer{official_server_entry(official_url, path_text(official_exe)),
                          official_exe, std::nullopt, FolderSource::own};
  }
  auto it = std::ranges::find(list.servers, wanted, &ServerEntry::id);
  if (it == list.servers.end()) return selection_fail(kNotInList);
  const ServerEntry& entry = *it;
  if (!entry.game_exe_path) {
    // A realm without a path of its own plays with the official install, and the source records
    // that the folder is borrowed. Other kinds have no game until a path is set.
    if (entry.kind == ServerKind::realm) {
      return SelectedServer{entry, official_exe, std::nullopt, FolderSource::official};
    }
    return SelectedServer{entry, std::nullopt, std::nullopt, FolderSource::none};
  }
  const fs::path stored(*entry.game_exe_path);
  const std::string file_name = stored.filename().string();
  // Tests the name as saved, before links are resolved, and ignores ASCII case.
  if (!core::equal_ignoring_ascii_case(file_name, install::kGameExeName)) {
    return SelectedServer{entry, std::nullopt, std::string(kSavedFileNotGame), FolderSource::own};
  }
  // When no canonical form can be had, the stored path is used as it is, so a result here does not
  // prove that the file exists.
  const fs::path canonical = install::canonical_path(stored).value_or(stored);
  // Checked at each resolve, because the official install can move after the path was saved. Both
  // sides are made canonical first, so two spellings of one folder still match. Realms skip this,
  // as they may share the official folder.
  if (entry.kind == ServerKind::local && official_exe) {
    const fs::path official = install::canonical_path(*official_exe).value_or(*official_exe);
    if (game_folders_overlap(core::utf8_lossy(canonical.string()),
                             core::utf8_lossy(official.string()))) {
      return SelectedServer{entry, std::nullopt, std::string(kFolderIsOfficial), FolderSource::own};
    }
  }
  return SelectedServer{entry, canonical, std::nullopt, FolderSource::own};
}

std::expected<SelectedServer, std::string> resolve_selected_server(
    const ServersEnv& env, std::optional<std::string_view> id) {
  const ServerList list = read_server_list(env);
  return resolve_server_game_path(list, official_install(env), id, env.official_url);
}

SelectedServer selected_server_or_official(const ServersEnv& env) {
  // Without an id the effective selection is the official server or a listed one, so the official
  // answer below is a backstop that lets callers do without error handling.
  if (auto selected = resolve_selected_server(env, std::nullopt)) return *std::move(selected);
  const auto official = official_install(env);
  return SelectedServer{official_server_entry(env.official_url, std::nullopt), official,
                        std::nullopt, FolderSource::own};
}

std::optional<fs::path> selected_game_exe_path(const ServersEnv& env) {
  return selected_server_or_official(env).game_exe;
}

ServerListSnapshot server_list_snapshot(const ServersEnv& env) {
  // The list and the install are read once for the whole snapshot, so all its entries reflect the
  // same state. The official server comes first, then the others in list order.
  const ServerList list = read_server_list(env);
  const auto official = official_install(env);
  ServerListSnapshot snapshot{effective_selected_id(list), {}};
  auto add = [&](std::string_view id) {
    if (auto resolved = resolve_server_game_path(list, official, id, env.official_url)) {
      snapshot.servers.push_back(*std::move(resolved));
    }
  };
  add(kOfficialServerId);
  for (const auto& entry : list.servers) add(entry.id);
  return snapshot;
}

std::expected<backend::BackendTarget, std::string> find_selected_server(
    const ServerList& list, std::optional<std::string_view> expected_id,
    std::string_view official_url) {
  const std::string selected = effective_selected_id(list);
  // Guards a caller that acts on a selection it saw earlier: if it expects "s-1" and the list now
  // selects "s-2", it gets a refusal and not the other server's target. Without an expected id the
  // current selection is taken.
  if (expected_id && *expected_id != selected) return selection_fail(kSelectedServerChanged);
  if (selected == kOfficialServerId) return backend::BackendTarget::official();
  auto it = std::ranges::find(list.servers, selected, &ServerEntry::id);
  if (it == list.servers.end()) return selection_fail(kNotInList);
  auto target = validate_server_entry(*it, official_url);
  if (!target) return Fail(std::move(target.error()));
  // A valid entry without a target of its own uses the official backend.
  return target->value_or(backend::BackendTarget::official());
}

std::expected<backend::BackendTarget, std::string> load_selected_server(
    const ServersEnv& env, std::optional<std::string_view> expected_id) {
  // A list that cannot be read counts as the default one, so an expected id other than its
  // selection is refused as changed.
  return find_selected_server(read_server_list(env), expected_id, env.official_url);
}

}  // namespace ql::servers
