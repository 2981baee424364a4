// Removal of what a previous launcher for the same game left behind: its data folders,
// registry trees and stored credential, once per user (marker "legacy-cleanup-v1.done" in the
// launcher's roaming data folder), and its game-side files whenever a game or runtime folder is
// checked. Progress lines go to the given stream (standard error in production); nothing here
// ever fails its caller. Folders are removed without following links.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string_view>

#include "platform/credential_vault.hpp"
#include "platform/folders.hpp"
#include "platform/registry.hpp"

namespace ql::app {

inline constexpr char kLegacyCleanupMarker[] = "legacy-cleanup-v1.done";

// The once-per-user clean-up. A null registry or vault skips that step.
void run_legacy_cleanup(const platform::KnownFolders& folders, platform::UserRegistry* registry,
                        platform::CredentialVault* vault, std::ostream& progress);

// Removes the previous launcher's files from a game or runtime folder.
void remove_legacy_game_files(const std::filesystem::path& folder, std::ostream& progress);
void remove_legacy_game_files(const std::filesystem::path& folder);

// Whether a file name is one of the previous launcher's port logs
// ("corvelhalvor_dll_port*.log", ASCII case ignored).
bool is_legacy_port_file(std::string_view file_name);

}  // namespace ql::app
