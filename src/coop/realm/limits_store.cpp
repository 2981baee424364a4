/*
 * Keeps the hosting limits of each server in one JSON file and applies a change of limits to the
 * running realm host. A change loads the whole file into a map, alters one entry and writes the
 * whole map back; RealmLimitsStore holds its mutex over these steps, because the free load and
 * save functions take no lock. Reading runs in three stages: strict parse, check of the record's
 * shape, then the range filter. Text that fails one of the first two counts as damaged, not as a
 * read error, so the next write can set the file aside and start afresh.
 */
#include "coop/realm/limits_store.hpp"

#include <fmt/format.h>

#include <limits>
#include <utility>

#include "core/json_args.hpp"
#include "install/install_config.hpp"
#include "platform/file.hpp"
#include "platform/folder.hpp"
#include "servers/selected_server.hpp"

namespace ql::coop {
namespace {

namespace fs = std::filesystem;
using Fail = std::unexpected<std::string>;

Fail fail(std::string_view sentence) {
  return Fail(std::string(sentence));
}

// A larger file is not read at all (it counts as unreadable): a real one holds a few lines per
// server.
constexpr std::size_t kMaxRealmLimitsFileBytes = std::size_t{16} << 20;

// Goes into the type and length error sentences, so changing it changes text that callers receive.
constexpr std::string_view kOptionsType = "struct RealmHostOptions";
constexpr std::size_t kOptionsFields = 3;

// A JSON integer from 0 to 4294967295; "-0" is refused as the float it stands for.
[[nodiscard]] std::expected<std::uint32_t, std::string> read_limit(const core::Json& value) {
  // The JSON library stores a parsed number without a minus sign as unsigned, so a signed zero in
  // parsed text can only come from "-0". A value such as -5 does not match here and goes on to the
  // u32 reader.
  if (value.is_number_integer() && !value.is_number_unsigned() && value.get<std::int64_t>() == 0) {
    return Fail("invalid type: floating point `-0.0`, expected u32");
  }
  return core::read_json_u32(value);
}

// An AFK limit: null means none.
[[nodiscard]] std::expected<std::optional<std::uint32_t>, std::string> read_afk_limit(
    const core::Json& value) {
  // This nullopt is the value of a successful result, "no limit"; a failure would be the
  // unexpected side of the return type.
  if (value.is_null()) return std::nullopt;
  return read_limit(value);
}

// The member `key` of an object; nullptr when absent; a member given twice is refused.
[[nodiscard]] std::expected<const core::Json*, std::string> member(const core::Json& object,
                                                                   std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end()) return nullptr;
  // A discarded value is the mark that the strict parser leaves on a repeated member. It has to be
  // caught before the pointer is handed out, or the caller would read the mark as a value.
  if (it->is_discarded()) return Fail(fmt::format("duplicate field `{}`", key));
  return &*it;
}

// Tells three cases apart: a repeated member, an absent one (null pointer) and one to be read. An
// explicit null is present, so it goes to the number reader and is not reported as missing.
[[nodiscard]] std::expected<std::uint32_t, std::string> required_limit(const core::Json& object,
                                                                       std::string_view key) {
  auto found = member(object, key);
  if (!found) return Fail(std::move(found.error()));
  if (*found == nullptr) return Fail(fmt::format("missing field `{}`", key));
  return read_limit(**found);
}

// Stops at the first fault, in the order maxPlayers, maxServers, afkSeconds. For example,
// {"maxPlayers": 8, "maxServers": 2} gives 8, 2 and no AFK limit.
[[nodiscard]] std::expected<RealmHostOptions, std::string> options_from_object(
    const core::Json& object) {
  auto players = required_limit(object, "maxPlayers");
  if (!players) return Fail(std::move(players.error()));
  auto servers = required_limit(object, "maxServers");
  if (!servers) return Fail(std::move(servers.error()));
  auto afk_member = member(object, "afkSeconds");
  if (!afk_member) return Fail(std::move(afk_member.error()));
  std::optional<std::uint32_t> afk;
  // An absent member and an explicit null both leave `afk` empty, while 0 is kept as a limit with
  // the value 0.
  if (*afk_member != nullptr) {
    auto read = read_afk_limit(**afk_member);
    if (!read) return Fail(std::move(read.error()));
    afk = *read;
  }
  return RealmHostOptions{*players, *servers, afk};
}

[[nodiscard]] std::expected<RealmHostOptions, std::string> options_from_array(
    const core::Json& array) {
  // Checked before indexing, so elements 0 to 2 exist below. The AFK limit cannot be left out in
  // this form: [8, 2] is refused, [8, 2, null] is read.
  if (array.size() != kOptionsFields) {
    return Fail(fmt::format("invalid length {}, expected {} with {} elements", array.size(),
                            kOptionsType, kOptionsFields));
  }
  auto players = read_limit(array[0]);
  if (!players) return Fail(std::move(players.error()));
  auto servers = read_limit(array[1]);
  if (!servers) return Fail(std::move(servers.error()));
  auto afk = read_afk_limit(array[2]);
  if (!afk) return Fail(std::move(afk.error()));
  return RealmHostOptions{*players, *servers, *afk};
}

// The file's `version`: absent is 0; the value is not used beyond being a u32.
bool version_readable(const core::Json* version) {
  // A version of 7 is read just like 1, but a version that is a string, or "-0", makes the whole
  // record unreadable.
  return version == nullptr || read_limit(*version).has_value();
}

std::optional<RealmLimitsMap> servers_from_object(const core::Json* servers) {
  RealmLimitsMap map;
  // No servers member is a valid record without entries, so the text {} loads as empty and not as
  // damaged. A servers member that is null gets past this test and is refused by the next.
  if (servers == nullptr) return map;
  if (!servers->is_object()) return std::nullopt;
  for (const auto& [id, value] : servers->items()) {
    auto options = read_realm_host_options(value);
    // One entry of the wrong shape refuses the whole file. An entry that merely has a number out
    // of range, such as 500 players, is read here and dropped later by filter_stored_limits.
    if (!options) return std::nullopt;
    map.insert_or_assign(id, *options);
  }
  return map;
}

// Depth 2 is the servers map (inside the top object or the top array), whose member names are
// server ids: the later of two equal ids stands. Everywhere else a repeated member is poisoned.
core::RepeatedMember repeated_member_at(std::size_t depth) {
  return depth == 2 ? core::RepeatedMember::last_wins : core::RepeatedMember::poisoned;
}

// A missing file, told apart from an unreadable one.
bool is_missing(const platform::OsError& error) {
  return platform::is_os_failure(error, platform::OsFailure::not_found);
}

// Writes `text` to `temporary` in `dir`, replacing what is there, and puts the bytes on disk.
[[nodiscard]] std::expected<void, platform::OsError> write_temporary(const platform::Folder& dir,
                                                                     const std::string& temporary,
                                                                     std::string_view text) {
  // A leftover entry (a link too) goes first, so nothing is written through a link.
  if (auto removed = dir.remove_entry(temporary); !removed) return removed;
  auto file = dir.open_file(temporary, {.create = true, .truncate = true});
  if (!file) return std::unexpected(file.error());
  if (auto written = file->write_all(text); !written) return written;
  // The bytes must be on disk before the caller renames the file; otherwise a crash could leave
  // the final name on an empty or half-written file.
  return file->flush();
}

}  // namespace

// Both bounds are inclusive: 64 players, 8 servers and 7200 seconds pass, while 65 players with 9
// servers yields the player sentence alone. An AFK limit of 0 passes, as does having none; the
// value is unsigned, so it needs no lower check.
std::optional<std::string> validate_realm_host_options(const RealmHostOptions& options) {
  if (options.max_players < 1 || options.max_players > kMaxRealmPlayers) {
    return fmt::format(fmt::runtime(kPlayerLimitRange), kMaxRealmPlayers);
  }
  if (options.max_servers < 1 || options.max_servers > kMaxRealmServers) {
    return fmt::format(fmt::runtime(kServerLimitRange), kMaxRealmServers);
  }
  if (options.afk_seconds && *options.afk_seconds > kMaxRealmAfkSeconds) {
    return fmt::format(fmt::runtime(kAfkLimitRange), kMaxRealmAfkSeconds);
  }
  return std::nullopt;
}

std::expected<RealmHostOptions, std::string> read_realm_host_options(const core::Json& value) {
  if (value.is_object()) return options_from_object(value);
  if (value.is_array()) return options_from_array(value);
  return Fail(
      fmt::format("invalid type: {}, expected {}", core::describe_json_value(value), kOptionsType));
}

std::optional<RealmLimitsMap> read_stored_limits(std::string_view text) {
  const auto document = core::parse_strict_json(text, repeated_member_at);
  if (!document) return std::nullopt;
  const core::Json& top = document->value;
  if (top.is_object()) {
    // Each lookup fails only for a repeated member. An absent one is a null pointer, which
    // version_readable and servers_from_object both accept.
    auto version = member(top, "version");
    auto servers = member(top, "servers");
    if (!version || !servers || !version_readable(*version)) return std::nullopt;
    return servers_from_object(*servers);
  }
  if (top.is_array()) {
    // [version, servers], trailing elements optional.
    if (top.size() > 2) return std::nullopt;
    // The size tests keep the indexing inside the array: [] reads as no version and no servers,
    // [1] as a version alone, and [1, {"a": [8, 2, null]}] as a record with one server.
    if (!version_readable(top.empty() ? nullptr : &top[0])) return std::nullopt;
    return servers_from_object(top.size() < 2 ? nullptr : &top[1]);
  }
  return std::nullopt;
}

std::string stored_limits_text(const RealmLimitsMap& servers) {
  // The ordered JSON type keeps members in the order they are inserted. That puts version ahead of
  // servers in the text and lets the entries follow the map's byte order, so equal maps give
  // identical files.
  core::OrderedJson map = core::OrderedJson::object();
  for (const auto& [id, options] : servers) {
    core::OrderedJson entry = core::OrderedJson::object();
    entry["maxPlayers"] = options.max_players;
    entry["maxServers"] = options.max_servers;
    entry["afkSeconds"] =
        options.afk_seconds ? core::OrderedJson(*options.afk_seconds) : core::OrderedJson(nullptr);
    map[id] = std::move(entry);
  }
  core::OrderedJson stored = core::OrderedJson::object();
  stored["version"] = 1;
  stored["servers"] = std::move(map);
  // Throws when a server id is not valid UTF-8; save_realm_limits turns that into its own
  // sentence.
  return stored.dump(2);
}

// An id of 64 bytes stays and one of 65 goes; the length is in bytes, not characters. Since saves
// start from the filtered map, the next write removes the dropped entries from the file for good.
RealmLimitsMap filter_stored_limits(RealmLimitsMap servers) {
  std::erase_if(servers, [](const auto& entry) {
    const auto& [id, options] = entry;
    return id.empty() || id.size() > kMaxRealmLimitsServerIdBytes ||
           validate_realm_host_options(options).has_value();
  });
  return servers;
}

bool realm_limits_equal(const RealmLimitsMap& a, const RealmLimitsMap& b) {
  return a == b;
}

std::expected<LoadedRealmLimits, std::string> load_realm_limits(const fs::path& folder) {
  auto file = platform::File::open_read_no_follow(folder / kRealmLimitsFileName);
  if (!file) {
    // Before the first save there is no file, and that must count as an empty record or nothing
    // could ever be saved. Other open failures stay errors, so a change never replaces a file
    // whose content could not be seen.
    if (is_missing(file.error())) return LoadedRealmLimits{};
    return fail(kRealmLimitsReadFailed);
  }
  // A file above the cap ends as a read error rather than as damaged, so it is not moved aside by
  // a later change.
  const auto text = file->read_to_end(kMaxRealmLimitsFileBytes);
  if (!text) return fail(kRealmLimitsReadFailed);
  auto servers = read_stored_limits(*text);
  if (!servers) return LoadedRealmLimits{{}, true};
  return LoadedRealmLimits{filter_stored_limits(std::move(*servers)), false};
}

std::expected<void, std::string> save_realm_limits(const fs::path& folder,
                                                   const RealmLimitsMap& servers) {
  std::string text;
  try {
    // Encoding comes before any file work, so an id that cannot be encoded leaves the disk
    // untouched.
    text = stored_limits_text(servers);
  } catch (const core::Json::exception&) {
    return fail(kRealmLimitsEncodeFailed);
  }
  const std::string name(kRealmLimitsFileName);
  // The temporary file sits in the same folder as the real one, which keeps the rename within one
  // file system, where it can replace the old file in one step.
  const std::string temporary = name + std::string(kRealmLimitsTempSuffix);
  const auto dir = platform::Folder::open(folder);
  // The two steps of an atomic replace, each with its own sentence; a failed rename leaves the
  // temporary file for the next save to replace.
  if (!dir || !write_temporary(*dir, temporary, text)) return fail(kRealmLimitsSaveFailed);
  // The folder is flushed after the rename so that the new name, too, reaches the disk.
  if (!dir->rename(temporary, *dir, name) || !dir->flush()) {
    return fail(kRealmLimitsCommitFailed);
  }
  return {};
}

std::expected<fs::path, std::string> ServerListLimitsEnv::data_folder() const {
  return install::app_data_dir(*env_.folders);
}

std::string ServerListLimitsEnv::selected_server_id() const {
  return servers::selected_server_or_official(env_).entry.id;
}

std::expected<void, std::string> RealmLimitsStore::commit(const fs::path& folder,
                                                          const LoadedRealmLimits& loaded,
                                                          const RealmLimitsMap& servers) {
  if (loaded.damaged) {
    const std::string name(kRealmLimitsFileName);
    const auto dir = platform::Folder::open(folder);
    // When the damaged file cannot be moved, nothing is written, so its content is not lost under
    // a fresh file. If the move works and the save then fails, the next load finds no file and
    // starts empty.
    if (!dir || !dir->rename(name, *dir, name + std::string(kRealmLimitsBadSuffix))) {
      return fail(kRealmLimitsDamaged);
    }
  }
  return save_realm_limits(folder, servers);
}

std::expected<void, std::string> RealmLimitsStore::remember_realm_limits(
    const RealmHostOptions& options) {
  // The selected id and the folder are fetched before the lock is taken, so the lock covers file
  // work alone.
  const std::string server_id = env_.selected_server_id();
  auto folder = env_.data_folder();
  if (!folder) return Fail(std::move(folder.error()));
  std::lock_guard lock(realm_limits_lock_);
  auto loaded = load_realm_limits(*folder);
  if (!loaded) return Fail(std::move(loaded.error()));
  // A copy, because `loaded` is still needed unchanged for the comparison below and for its
  // damaged flag.
  RealmLimitsMap servers = loaded->servers;
  servers.insert_or_assign(server_id, options);
  // Avoids a disk write when nothing changed. A damaged file cannot end here: its map is loaded
  // empty, so the inserted entry always makes the two differ.
  if (realm_limits_equal(servers, loaded->servers)) return {};
  return commit(*folder, *loaded, servers);
}

void RealmLimitsStore::forget_realm_limits(std::string_view server_id) {
  auto folder = env_.data_folder();
  if (!folder) return;
  // Declared outside the locked block so that a failure is logged after the file lock is released.
  std::expected<void, std::string> outcome;
  {
    std::lock_guard lock(realm_limits_lock_);
    auto loaded = load_realm_limits(*folder);
    if (!loaded) {
      outcome = Fail(std::move(loaded.error()));
    } else {
      RealmLimitsMap servers = loaded->servers;
      const auto it = servers.find(server_id);
      // A missing or damaged file also ends here, since both load as an empty map; a damaged one
      // therefore stays where it is.
      if (it == servers.end()) return;
      servers.erase(it);
      outcome = commit(*folder, *loaded, servers);
    }
  }
  if (!outcome) {
    append_realm_host_log(log_, "removing the saved realm limits failed: " + outcome.error());
  }
}

std::expected<void, std::string> set_realm_limits(RealmHosting& hosting, RealmLimitsStore& store,
                                                  RealmLimitsHeartbeat& heartbeat,
                                                  const RealmHostOptions& options) {
  // Must come first: the store saves what it is given, and an entry out of range would be dropped
  // at the next load.
  if (auto invalid = validate_realm_host_options(options)) return Fail(std::move(*invalid));
  if (auto saved = store.remember_realm_limits(options); !saved) {
    append_realm_host_log(store.log(), "saving the realm limits failed: " + saved.error());
  }

  // Held to the end of the function, so the state, the session limits, the heartbeat and the
  // notice of one change are not mixed with work done under the same lock.
  auto control = hosting.realm_host_control_lock().lock();
  bool hosting_runs = false;
  bool applies_later = false;
  {
    auto state = hosting.realm_host_state().lock();
    // Old and new limits have to be compared before the assignment below overwrites the old ones.
    // While hosting runs, going from 2 to 3 servers leaves applies_later false; going from 8 to 10
    // players sets it.
    hosting_runs =
        state->phase == RealmHostPhase::online || state->phase == RealmHostPhase::restarting;
    if (hosting_runs) {
      // The server limit alone takes effect at once; the hub reads the others when it starts.
      applies_later = options.max_players != state->limits.max_players ||
                      options.afk_seconds != state->limits.afk_seconds;
    }
    state->limits = options;
  }
  set_hub_session_limits(hosting, options.afk_seconds);

  if (hosting_runs) {
    if (auto sent = heartbeat.send_limits_heartbeat(options); !sent) {
      append_realm_host_log(
          store.log(), "realm limits heartbeat failed: " + realm_hosting_error_text(sent.error()));
    }
  }
  // Passing none clears a notice left by an earlier change that no longer holds.
  set_realm_host_notice(
      hosting, applies_later ? std::optional<std::string>(kRealmLimitsApplyLater) : std::nullopt);
  return {};
}

}  // namespace ql::coop
