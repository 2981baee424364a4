// Removal of what a previous launcher for the same game left behind in the user's account: its
// data folders, its registry trees (its settings and its deep-link scheme) and its saved
// sign-in credential, once per user (marker "legacy-cleanup-v1.done" in the launcher's roaming
// data folder). Its game-side files are the installation's (install/legacy_game_files.hpp).
// Progress lines go to the given stream (standard error in production); nothing here ever
// fails its caller. Folders are removed without following links.
#pragma once

#include <filesystem>
#include <iosfwd>

#include "platform/credential_vault.hpp"
#include "platform/folders.hpp"
#include "platform/registry.hpp"

namespace ql::auth {

inline constexpr char kLegacyCleanupMarker[] = "legacy-cleanup-v1.done";

// The once-per-user clean-up. A null registry or vault skips that step.
void run_legacy_cleanup(const platform::KnownFolders& folders, platform::UserRegistry* registry,
                        platform::CredentialVault* vault, std::ostream& progress);

}  // namespace ql::auth
