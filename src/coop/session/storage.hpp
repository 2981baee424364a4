// Each co-op session's private folder, its one-use files and its own log.
//
// A session folder is <local data>/p2p-sessions/<session id>-<generation>-<16 hex>, made new
// for the session and readable only by the user. The one-use files in it (capability.secret,
// ticket.secret, transport.secret, bridge.conf) are each written once as a new file, never
// overwritten or appended to, and removed with the folder when the session ends.
//
// A session log is <folder>/p2p-logs/<session id>-<generation>-<role>-<12 hex>.log, <folder>
// being the current launch-session folder or, while none is current, the local data folder.
// Its first line names the session; every further line is a redacted event line. The launcher
// never deletes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "coop/session/session_log.hpp"
#include "coop/session_records.hpp"
#include "logs/session_log_state.hpp"
#include "platform/folders.hpp"
#include "platform/os_error.hpp"
#include "platform/random.hpp"

namespace ql::coop {

inline constexpr std::string_view kSessionRandomnessFailed =
    "Windows could not create secure session randomness.";
inline constexpr std::string_view kSessionStorageUnresolved =
    "Couldn't resolve launcher session storage.";
inline constexpr std::string_view kSessionStorageNotCreated =
    "Couldn't create player-host session storage.";
inline constexpr std::string_view kPrivateSessionStorageNotCreated =
    "Couldn't create private player-host session storage.";
inline constexpr std::string_view kLogStorageUnresolved = "Couldn't resolve launcher log storage.";
inline constexpr std::string_view kLogStorageNotCreated =
    "Couldn't create player-host log storage.";
inline constexpr std::string_view kSessionLogNotCreated =
    "Couldn't create the player-host session log.";
inline constexpr std::string_view kSessionLogNotInitialized =
    "Couldn't initialize the player-host session log.";
inline constexpr std::string_view kOneUseFileNotCreated =
    "Couldn't create one-use player-host material.";
inline constexpr std::string_view kOneUseFileNotPersisted =
    "Couldn't persist one-use player-host material.";

// The one-use files of a session folder, in the order they are removed.
inline constexpr std::string_view kCapabilityFile = "capability.secret";
inline constexpr std::string_view kTicketFile = "ticket.secret";
inline constexpr std::string_view kTransportSecretFile = "transport.secret";
inline constexpr std::string_view kBridgeConfigFile = "bridge.conf";

// Fills its buffer with cryptographically strong random bytes.
using RandomFill = std::function<std::expected<void, platform::OsError>(std::span<std::byte>)>;

// Where the session storage finds its folders and randomness; tests give their own.
struct SessionStorageEnv {
  const platform::KnownFolders& folders;
  logs::SessionLogState& log_state;
  RandomFill fill_random = platform::fill_random;
};

// The side this launcher plays in a session, named in its log.
enum class SessionSide { host, join };
// "host" or "join".
std::string_view session_side_text(SessionSide role);

// The open log of one session: its path and the shared file record (open file, bytes written so
// far, behind one lock) that the session's threads write to through write_redacted_log_line.
struct PlayerHostLog {
  std::filesystem::path path;
  std::shared_ptr<CoopSessionLog> file;
};

// `n` random bytes as 2n lower-case hex characters.
[[nodiscard]] std::expected<std::string, std::string> session_random_hex(std::size_t n,
                                                                         const RandomFill& fill);

// Makes the session's new private folder and answers its path. An existing folder of the same
// name is never reused. A session id that is not a plain name (one holding "/", "\" or NUL)
// is refused, so the folder cannot land outside p2p-sessions.
[[nodiscard]] std::expected<std::filesystem::path, std::string> player_host_storage_dir(
    const SessionStorageEnv& env, std::string_view session_id, std::uint32_t generation);

// Creates the session's new log file, writes its header line and answers the open log, its
// byte count starting at the header's length. A session id that is not a plain name is refused
// as for the session folder.
[[nodiscard]] std::expected<PlayerHostLog, std::string> open_player_host_log(
    const SessionStorageEnv& env, std::string_view session_id, std::uint32_t generation,
    SessionSide role);

// The first line of a session log, line feed included.
std::string session_log_header(std::string_view session_id, std::uint32_t generation,
                               SessionSide role);

// Writes `bytes` to the new file `path`, readable only by the user. A file (or link) that is
// already there is refused and left as it is; a partly written file stays for the folder's
// removal.
[[nodiscard]] std::expected<void, std::string> write_one_use_file(const std::filesystem::path& path,
                                                                  std::string_view bytes);

// Deletes the four one-use files (a missing one is normal, every failure is ignored), then the
// folder itself when it is empty, and answers that last result.
[[nodiscard]] std::expected<void, platform::OsError> remove_session_material(
    const std::filesystem::path& folder);

// Owns a session folder while the session's start still does: removes its material when the
// guard ends, unless the folder was handed on (to the session's supervisor) with release().
class SessionFolderGuard {
 public:
  explicit SessionFolderGuard(std::filesystem::path folder) : folder_(std::move(folder)) {}
  SessionFolderGuard(SessionFolderGuard&& other) noexcept;
  SessionFolderGuard& operator=(SessionFolderGuard&& other) noexcept;
  SessionFolderGuard(const SessionFolderGuard&) = delete;
  SessionFolderGuard& operator=(const SessionFolderGuard&) = delete;
  ~SessionFolderGuard();

  const std::filesystem::path& folder() const { return folder_; }
  // Whether the guard still removes the folder at its end.
  bool armed() const { return armed_; }
  // Hands the folder on: the guard no longer removes it.
  std::filesystem::path release();

 private:
  void remove_now();

  std::filesystem::path folder_;
  bool armed_ = true;
};

// Writes one event line, "[" source "] " message with sensitive values redacted, to the
// current launch session's launcher.log (when one is current) and to the session log, which
// stops growing at 4 MiB. Nothing is reported.
void write_redacted_log_line(logs::SessionLogState& log_state, const PlayerHostLog& log,
                             std::string_view source, std::string_view message);

}  // namespace ql::coop
