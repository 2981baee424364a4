// Bringing the runtime files of a game folder in line with a verified runtime manifest: what is
// current is found without any download; nothing is replaced while the game or its server
// runs; each extra file and then the main file is downloaded, verified and swapped in through
// a staged copy X.new and a backup X.bak.
//
// The swap keeps X in place until the new content replaces it in one rename: the backup is a
// second name of the old file (a copy where links are not possible), so a crash at any moment
// leaves X holding either the complete old file or the complete new one, never a partial file
// and never no file; the staged copy is flushed to disk before the swap, so this also holds
// after a power cut. A failed rename puts an older X.bak back only where no X exists.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "runtime/runtime_file_ops.hpp"
#include "runtime/runtime_manifest.hpp"

namespace ql::runtime {

struct RuntimeUpdateStatus {
  bool available = false;
  std::optional<std::string> version;
  std::optional<std::string> current_sha256;
  std::optional<std::string> latest_sha256;
  std::optional<std::uint64_t> size;
  bool feed_managed = false;
  bool operator==(const RuntimeUpdateStatus&) const = default;
};

struct InstalledRuntimeState {
  // The installed main file's SHA-256 (lower-case hex); none when no regular file is there.
  std::optional<std::string> main_sha256;
  bool main_current = false;
  bool all_current = false;
};

// SHA-256 of a regular file as lower-case hex, read afresh, or the hashing sentence.
using FileHasher =
    std::function<std::expected<std::string, std::string>(const std::filesystem::path&)>;

// The folder of the selected server's game executable: `folder_error` (the server list's
// sentence) when there is one, else the executable's parent folder once the executable is an
// existing regular file.
[[nodiscard]] std::expected<std::filesystem::path, std::string> resolve_runtime_folder(
    const std::optional<std::string>& folder_error,
    const std::optional<std::filesystem::path>& game_exe);

[[nodiscard]] std::expected<InstalledRuntimeState, std::string> inspect_installed_runtime(
    const std::filesystem::path& folder, const RuntimeManifest& manifest, const FileHasher& hash);

// Stages `bytes` as target.new and swaps it in; `extra_name` names an extra file in the
// sentences (none: the main file).
[[nodiscard]] std::expected<void, std::string> stage_and_swap_runtime_file(
    const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
    const std::optional<std::string>& extra_name, RuntimeFileOps& ops);

struct RuntimeInstallEnv {
  // The official backend's base address: downloads must come from its host and port.
  std::string official_url;
  // Standard base64 of the runtime update key.
  std::string public_key;
  RuntimeFileOps* ops = nullptr;
  FileHasher hash;
  // True while the game or its dedicated server runs, or any process runs a program from the
  // game folder given (or the sentence of a failed check).
  std::function<std::expected<bool, std::string>(const std::filesystem::path& game_folder)>
      game_or_server_running;
  // The whole body at `url`; `extra` names the extra file being fetched (null: the main file).
  std::function<std::expected<std::vector<std::uint8_t>, std::string>(const std::string& url,
                                                                      const ExtraFile* extra)>
      download;
  // A previous launcher's leftovers in the folder are removed first (optional).
  std::function<void(const std::filesystem::path&)> remove_legacy_game_files;
  // Names of the game's own files in the runtime folder (any letter case); an extra file never
  // takes one of them. The game executable and kInstalledReleaseFileName are always refused.
  std::vector<std::string> game_file_names;
};

// The runtime release last installed into a game folder is kept beside it, so that an older
// signed release is never installed over a newer one (the feed chooses the files, and a signed
// file of an earlier release is still signed). "Older" is the semantic-version order; a version
// that does not parse is never called older.
inline constexpr char kInstalledReleaseFileName[] = ".velmora-runtime-release";
std::optional<std::string> read_installed_release(const std::filesystem::path& folder);

// The install for a managed server once the manifest is in hand and the runtime folder known.
[[nodiscard]] std::expected<RuntimeUpdateStatus, std::string> install_runtime_release(
    const std::filesystem::path& folder, const RuntimeManifest& manifest,
    const RuntimeInstallEnv& env);

}  // namespace ql::runtime
