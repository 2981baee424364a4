// Where a game install goes and whether a folder will do: the default folder, the folder a
// picked folder becomes, the checks of a chosen folder, the space it needs, the folder of the
// recorded official install and the progress of a pending job as found on disk.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/settings.hpp"
#include "install/epic_manifest.hpp"
#include "install/jobs/pending_job.hpp"
#include "platform/folders.hpp"

namespace ql::install {

inline constexpr char kWholeDrive[] = "Choose a folder for the game, not a whole drive.";
inline constexpr char kFolderNotWritable[] =
    "The launcher cannot write to this folder. Choose another folder for the game.";
inline constexpr char kAlreadyInstalled[] =
    "The game is already installed. Use Verify and repair in the Library instead.";
inline constexpr char kCloseGameBeforeRepair[] = "Close the game before repairing its files.";
inline constexpr char kLocateOrInstallFirst[] = "Locate or install the game first.";
inline constexpr char kChooseInstallFolderTitle[] = "Choose where to install Quellmark";
// The game folder a new install creates, and where the default folder puts it.
inline constexpr char kGameFolderName[] = "Quellmark";
inline constexpr char kGamesFolderName[] = "Games";

// The manifest copy in the folder's ".installer" folder, and the manifest it holds when that is
// the configured build.
std::filesystem::path manifest_copy_path(const config::InstallSettings& install,
                                         const std::filesystem::path& folder);
std::optional<GameManifest> read_manifest_copy(const config::InstallSettings& install,
                                               const std::filesystem::path& folder);

// Free bytes for the user at a folder (asked at its nearest existing ancestor), or none.
using FreeSpace = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;
FreeSpace system_free_space();

struct DefaultFolderCandidate {
  std::filesystem::path folder;       // the install folder on that volume
  std::optional<std::uint64_t> free;  // none: unknown, the volume is skipped
};
// The candidate with the most free bytes (an earlier one wins a tie); `fallback` without any.
std::filesystem::path choose_default_install_folder(
    std::span<const DefaultFolderCandidate> candidates, const std::filesystem::path& fallback);

// The default folder of a new install: on the mounted file system with the most free space the
// user can write to, "Games/Quellmark" below the user's home folder on the volume that holds
// it, else below the volume's root; the home folder's when nothing qualifies.
std::filesystem::path default_install_folder(const FreeSpace& free_space = system_free_space());

// The picked folder itself when it is named "Quellmark" (any ASCII case), holds "Tessel" or a
// valid resume state; otherwise "Quellmark" inside it.
std::filesystem::path install_target_folder(const config::InstallSettings& install,
                                            const std::filesystem::path& picked);

// Trims the text, refuses relative paths and roots, creates ".installer" and writes a test
// file there; the canonical folder (or the trimmed one when that fails), or a sentence.
[[nodiscard]] std::expected<std::filesystem::path, std::string> check_install_folder(
    std::string_view text);

// The folder of the official install recorded in install.json, when its executable is there.
std::optional<std::filesystem::path> installed_game_folder(const platform::KnownFolders& folders);

struct InstallOverview {
  std::filesystem::path game_dir;
  std::optional<std::uint64_t> free_bytes;
  std::uint64_t required_bytes = 0;
  bool enough_space = true;
  bool has_game = false;
};
InstallOverview install_folder_overview(const config::InstallSettings& install,
                                        const std::filesystem::path& folder,
                                        const FreeSpace& free_space = system_free_space());
nlohmann::ordered_json install_overview_json(const InstallOverview& overview);
// "Not enough free disk space: ..." when the overview shows too little space; none otherwise.
std::optional<std::string> not_enough_space_sentence(const InstallOverview& overview);

// The `PendingProgress` of a pending job: bytes of needed chunks done and in all, from the
// folder's manifest copy and resume files (0 of the build's download size without them).
nlohmann::ordered_json pending_progress_json(const config::InstallSettings& install,
                                             const PendingJob& job);

}  // namespace ql::install
