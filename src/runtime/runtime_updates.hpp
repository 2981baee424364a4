// The runtime files of the selected server as the update commands and the prefetch see them:
// the channel's manifest fetched with the account session (one retry with a fresh token after a
// 401), the check and the verification of the installed files (nothing written), and the
// install, serialised with every other install in the process by the runtime install lock.
//
// The synchronous functions block (token lookup, HTTP, hashing) and run on the blocking-task
// pool; install_runtime_files is the asynchronous entry that takes the lock around them.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "backend/authorised.hpp"
#include "config/settings.hpp"
#include "core/async_semaphore.hpp"
#include "core/task_runtime.hpp"
#include "runtime/runtime_feed.hpp"
#include "runtime/runtime_install.hpp"

namespace ql::runtime {

inline constexpr char kSessionExpired[] = "Your session expired. Sign in again.";
inline constexpr char kNoReleaseToInstall[] = "No runtime update is published for this channel.";
inline constexpr char kRuntimeInstallLost[] = "The runtime install stopped unexpectedly.";
inline constexpr char kLocalRuntimeReason[] =
    "This server's runtime files are its own, not the signed release.";
inline constexpr char kNoSignedRuntime[] = "No signed runtime is published for this channel yet.";
inline constexpr char kRuntimeNotInstalled[] = "The runtime file is not installed.";
inline constexpr char kNotTheSignedRelease[] = "The installed runtime is not the signed release: ";
inline constexpr char kRuntimeFileUnreadable[] = "Couldn't read the runtime file.";

// The selected server as the runtime files see it: a local server keeps its own runtime files;
// every other server's are the signed release installed beside its game executable.
struct RuntimeServer {
  bool local = false;
  // The server list's sentence when the selected server's game folder cannot be used.
  std::optional<std::string> folder_error;
  std::optional<std::filesystem::path> game_exe;

  static RuntimeServer local_server() { return {true, std::nullopt, std::nullopt}; }
  static RuntimeServer managed(std::optional<std::filesystem::path> game_exe) {
    return {false, std::nullopt, std::move(game_exe)};
  }
};

struct RuntimeVerification {
  bool verified = false;
  std::optional<std::string> reason;
  std::optional<std::string> version;
  bool operator==(const RuntimeVerification&) const = default;
};

// What the runtime update functions work with.
struct RuntimeUpdateEnv {
  RuntimeFeedClient feed;
  // The accounts; tokens are always those of the official server.
  backend::TokenProvider* tokens = nullptr;
  // Standard base64 of the runtime update key.
  std::string public_key;
  RuntimeFileOps* ops = nullptr;
  // Reads the file afresh; hash_runtime_file when empty.
  FileHasher hash;
  // True while the game or its dedicated server runs, or any process runs from the game folder.
  std::function<std::expected<bool, std::string>(const std::filesystem::path& game_folder)>
      game_or_server_running;
  std::function<void(const std::filesystem::path&)> remove_legacy_game_files;
  // The names of the game's own files in the folder of its executable (from the built-in game
  // manifest); extra runtime files never take them.
  std::function<std::vector<std::string>()> game_file_names;
};

// The file names in the game executable's folder among the manifest's files (lower case); none
// when the manifest does not read or holds no game executable.
std::vector<std::string> game_file_names_beside_executable(const config::InstallSettings& install);

// The official backend's feed, the account tokens, the built-in update key, the real file
// system and the removal of a previous launcher's files; the caller adds the running check.
RuntimeUpdateEnv official_runtime_env(const config::Settings& settings,
                                      backend::TokenProvider& tokens);

// SHA-256 of a regular file as lower-case hex, read afresh.
[[nodiscard]] std::expected<std::string, std::string> hash_runtime_file(
    const std::filesystem::path& path);

// The official server's access token for a channel other than "stable"; none for "stable".
[[nodiscard]] std::expected<std::optional<std::string>, std::string> runtime_access_token(
    backend::TokenProvider& tokens, std::string_view channel);

struct SessionManifest {
  std::optional<RuntimeManifest> manifest;  // none: nothing published on the channel
  std::optional<std::string> token;         // the token that fetched it; downloads send it again
};
[[nodiscard]] std::expected<SessionManifest, std::string> fetch_runtime_manifest_with_session(
    const RuntimeFeedClient& feed, backend::TokenProvider& tokens, std::string_view channel);

// The row for a local server, whose runtime files are its own.
RuntimeUpdateStatus local_runtime_status();

[[nodiscard]] std::expected<RuntimeUpdateStatus, std::string> check_runtime_update(
    const RuntimeServer& server, std::string_view channel, const RuntimeUpdateEnv& env);
[[nodiscard]] std::expected<RuntimeVerification, std::string> verify_installed_runtime(
    const RuntimeServer& server, std::string_view channel, const RuntimeUpdateEnv& env);

// The install for a server that is not local; the caller holds the runtime install lock.
[[nodiscard]] std::expected<RuntimeUpdateStatus, std::string> install_runtime_files_locked(
    const RuntimeServer& server, std::string_view channel, const RuntimeUpdateEnv& env);

using InstallOutcome = std::expected<RuntimeUpdateStatus, std::string>;

// The install: a local server's row at once; otherwise, holding `lock` from before the fetch
// to the answer, install_runtime_files_locked on the blocking-task pool. A blocking job that
// ends without an answer answers kRuntimeInstallLost.
asio::awaitable<InstallOutcome> install_runtime_files(core::TaskRuntime& runtime,
                                                      std::shared_ptr<core::AsyncSemaphore> lock,
                                                      RuntimeServer server, std::string channel,
                                                      RuntimeUpdateEnv env);

}  // namespace ql::runtime
