// The realm hosting limits of each server (players at once, servers this PC runs at once, idle
// seconds before a player is removed), kept in realm-host-limits.json in the launcher's data
// folder, and the change of limits that saves them for the selected server and applies them to
// the running realm host.
//
// The file: {"version": 1, "servers": {"<server id>": {"maxPlayers", "maxServers",
// "afkSeconds"}}}, written as JSON indented by two spaces, servers in byte order of their ids, an
// absent AFK limit as null, no line feed at the end. It is written to realm-host-limits.json.tmp
// first and then renamed over realm-host-limits.json. A file that cannot be read as that record
// counts as empty and stays where it is until the next write, which first moves it to
// realm-host-limits.json.bad. Entries whose server id or limits are out of range are dropped when
// read; the file keeps them until it is next written.
//
// Lock order of a limits change: the store's file lock (released again), then the realm host
// control lock, inside it the realm host state's mutex (released before the next step), the hub
// session limits store and the state's mutex once more for the notice.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "coop/realm/backend_calls.hpp"
#include "coop/realm/host_log.hpp"
#include "coop/realm/host_state.hpp"
#include "core/strict_json.hpp"
#include "servers/servers_state.hpp"

namespace ql::coop {

inline constexpr std::string_view kRealmLimitsFileName = "realm-host-limits.json";
inline constexpr std::string_view kRealmLimitsTempSuffix = ".tmp";
inline constexpr std::string_view kRealmLimitsBadSuffix = ".bad";

inline constexpr std::uint32_t kMaxRealmPlayers = 64;
inline constexpr std::uint32_t kMaxRealmServers = 8;
inline constexpr std::uint32_t kMaxRealmAfkSeconds = 7200;
// Server ids longer than this many bytes are dropped when the file is read.
inline constexpr std::size_t kMaxRealmLimitsServerIdBytes = 64;

// The validation sentences, each with its upper bound put in at "{}".
inline constexpr std::string_view kPlayerLimitRange = "The player limit must be from 1 to {}.";
inline constexpr std::string_view kServerLimitRange = "The server limit must be from 1 to {}.";
inline constexpr std::string_view kAfkLimitRange = "The AFK limit must be from 0 to {} seconds.";

inline constexpr std::string_view kRealmLimitsReadFailed = "Couldn't read the saved realm limits.";
inline constexpr std::string_view kRealmLimitsEncodeFailed =
    "Couldn't encode the saved realm limits.";
inline constexpr std::string_view kRealmLimitsSaveFailed = "Couldn't save the realm limits.";
inline constexpr std::string_view kRealmLimitsCommitFailed = "Couldn't commit the realm limits.";
inline constexpr std::string_view kRealmLimitsDamaged =
    "The saved realm limits are damaged and couldn't be set aside.";
inline constexpr std::string_view kRealmLimitsApplyLater =
    "The player and AFK limits apply when the hub next starts.";

// The limits of each server, keyed by server id in byte order.
using RealmLimitsMap = std::map<std::string, RealmHostOptions, std::less<>>;

// What load_realm_limits found.
struct LoadedRealmLimits {
  RealmLimitsMap servers;
  // The file exists but is not a readable limits record (`servers` is then empty).
  bool damaged = false;
};

// None when the limits are in range, else the sentence of the first limit out of range, checked
// in the order players, servers, AFK seconds.
std::optional<std::string> validate_realm_host_options(const RealmHostOptions& options);

// Reads one server's limits from JSON: an object with "maxPlayers" and "maxServers" (required)
// and "afkSeconds" (missing or null: no AFK limit), other members ignored, or an array of
// exactly those three values. Every number is a JSON integer from 0 to 4294967295 ("-0",
// fractions and exponents are refused); ranges are not checked here. A member that the strict
// parser marked as given twice is refused. On failure the reader's description of the fault
// ("missing field `maxPlayers`", "invalid length 2, expected struct RealmHostOptions with 3
// elements", ...).
[[nodiscard]] std::expected<RealmHostOptions, std::string> read_realm_host_options(
    const core::Json& value);

// The whole file's text read as the limits record, before the range filter; none when it is not
// such a record. A server id given twice keeps its later entry; any other member given twice
// refuses the record.
std::optional<RealmLimitsMap> read_stored_limits(std::string_view text);

// The file's text for `servers` (version 1). Throws nlohmann::json::exception for a server id
// that is not UTF-8.
std::string stored_limits_text(const RealmLimitsMap& servers);

// Drops the entries whose server id is not 1 to 64 bytes long or whose limits are out of range.
RealmLimitsMap filter_stored_limits(RealmLimitsMap servers);

// True when both maps hold the same server ids with equal limits.
bool realm_limits_equal(const RealmLimitsMap& a, const RealmLimitsMap& b);

// realm-host-limits.json of `folder`: the valid entries; an empty map when the file is missing;
// an empty map marked damaged when it is not a limits record (the file is left alone);
// kRealmLimitsReadFailed when it cannot be read. Takes no lock.
[[nodiscard]] std::expected<LoadedRealmLimits, std::string> load_realm_limits(
    const std::filesystem::path& folder);

// Writes `servers` as the whole file: to realm-host-limits.json.tmp (created or emptied, flushed
// to disk), then renamed over realm-host-limits.json. kRealmLimitsEncodeFailed,
// kRealmLimitsSaveFailed (writing the temporary file) or kRealmLimitsCommitFailed (the rename;
// the temporary file stays).
[[nodiscard]] std::expected<void, std::string> save_realm_limits(
    const std::filesystem::path& folder, const RealmLimitsMap& servers);

// What the limits store asks of the rest of the launcher.
class RealmLimitsEnv {
 public:
  virtual ~RealmLimitsEnv() = default;
  // The launcher's data folder, or the sentence of why it is not available.
  [[nodiscard]] virtual std::expected<std::filesystem::path, std::string> data_folder() const = 0;
  // The id of the selected server; "official" when the selection falls back to it.
  virtual std::string selected_server_id() const = 0;
};

// The launcher's own data folder and server selection.
class ServerListLimitsEnv final : public RealmLimitsEnv {
 public:
  explicit ServerListLimitsEnv(const servers::ServersEnv& env) : env_(env) {}
  [[nodiscard]] std::expected<std::filesystem::path, std::string> data_folder() const override;
  std::string selected_server_id() const override;

 private:
  const servers::ServersEnv& env_;
};

// The saved limits of every server. The composition root creates one and hands it down.
class RealmLimitsStore {
 public:
  explicit RealmLimitsStore(const RealmLimitsEnv& env, RealmHostLog log = {})
      : env_(env), log_(std::move(log)) {}
  RealmLimitsStore(const RealmLimitsStore&) = delete;
  RealmLimitsStore& operator=(const RealmLimitsStore&) = delete;

  const RealmLimitsEnv& env() const { return env_; }
  const RealmHostLog& log() const { return log_; }

  // Saves `options` (not checked here) under the selected server's id. The file is left alone
  // when that server already has these limits; a damaged file is first moved to
  // realm-host-limits.json.bad, replacing an older one. None on success, else the data folder's
  // sentence or one of the store's sentences.
  [[nodiscard]] std::expected<void, std::string> remember_realm_limits(
      const RealmHostOptions& options);

  // Removes the entry of `server_id`; a file without it is left alone. Failures are written to
  // realm-host.log as "removing the saved realm limits failed: <sentence>" (none when the data
  // folder is not available).
  void forget_realm_limits(std::string_view server_id);

 private:
  // Writes `servers`, setting a damaged file aside first. Called with the file lock held.
  [[nodiscard]] std::expected<void, std::string> commit(const std::filesystem::path& folder,
                                                        const LoadedRealmLimits& loaded,
                                                        const RealmLimitsMap& servers);

  const RealmLimitsEnv& env_;
  RealmHostLog log_;
  // Held from the load to the end of the save of every change, so two never interleave.
  std::mutex realm_limits_lock_;
};

// The realm heartbeat that tells the official backend the new limits at once, sent while realm
// hosting runs (the body is the heartbeat thread's, built from `options`).
class RealmLimitsHeartbeat {
 public:
  virtual ~RealmLimitsHeartbeat() = default;
  [[nodiscard]] virtual std::expected<void, RealmApiError> send_limits_heartbeat(
      const RealmHostOptions& options) = 0;
};

// The body of the command that changes the limits: checks them (the sentence of the first limit
// out of range, nothing changed), saves them for the selected server (a failure only goes to
// realm-host.log), makes them the running host's limits and the next hub start's AFK limit,
// sends the heartbeat while hosting is Online or Restarting (a failure only goes to
// realm-host.log), and leaves the notice "The player and AFK limits apply when the hub next
// starts." when hosting runs and the player or AFK limit changed, else clears the notice.
[[nodiscard]] std::expected<void, std::string> set_realm_limits(RealmHosting& hosting,
                                                                RealmLimitsStore& store,
                                                                RealmLimitsHeartbeat& heartbeat,
                                                                const RealmHostOptions& options);

}  // namespace ql::coop
