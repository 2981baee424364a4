#include "auth/legacy_cleanup.hpp"

#include <array>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "logs/file_ops.hpp"

namespace ql::auth {
namespace fs = std::filesystem;

namespace {

// The launcher's identifier: its data folder under the roaming application data folder.
constexpr char kApplicationId[] = "games.velmora.launcher";
constexpr char kLegacyApplicationId[] = "dev.corvelark.launcher";
constexpr char kLegacyLocalFolder[] = "CorvelHalvor";

struct LegacyKey {
  std::wstring_view subkey;
  std::string_view shown;
};
constexpr std::array<LegacyKey, 2> kLegacyKeys = {{
    {L"Software\\corvelark", "Software\\corvelark"},
    {L"Software\\Classes\\corvelhalvor", "Software\\Classes\\corvelhalvor"},
}};

std::optional<fs::path> env_folder(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return fs::path(value);
}

void print_removed(std::ostream& progress, const fs::path& path) {
  progress << "[legacy cleanup] removed " << path.string() << '\n';
}

void print_failed(std::ostream& progress, const fs::path& path, const platform::OsError& error) {
  progress << "[legacy cleanup] could not remove " << path.string() << ": " << error.message()
           << '\n';
}

}  // namespace

void run_legacy_cleanup(const platform::KnownFolders& folders, platform::UserRegistry* registry,
                        platform::CredentialVault* vault, std::ostream& progress) {
  const auto roaming = folders.roaming_app_data();
  if (!roaming) return;
  const fs::path data_folder = *roaming / kApplicationId;
  const fs::path marker = data_folder / kLegacyCleanupMarker;
  std::error_code ec;
  // Anything at the marker's path (a file, a folder, a link) means the clean-up already ran.
  if (fs::symlink_status(marker, ec).type() != fs::file_type::not_found && !ec) return;

  std::vector<fs::path> legacy_folders;
  if (auto appdata = env_folder("APPDATA"))
    legacy_folders.push_back(*appdata / kLegacyApplicationId);
  if (auto local = env_folder("LOCALAPPDATA")) {
    legacy_folders.push_back(*local / kLegacyApplicationId);
    legacy_folders.push_back(*local / kLegacyLocalFolder);
  }
  for (const auto& folder : legacy_folders) {
    std::error_code status_ec;
    if (!fs::is_directory(folder, status_ec)) continue;  // missing, or a file (or a link to one)
    // A link to a folder is removed as the link; the folder it points to is left alone.
    if (auto removed = logs::remove_tree_no_follow(folder)) {
      print_removed(progress, folder);
    } else {
      print_failed(progress, folder, removed.error());
    }
  }

  if (registry != nullptr) {
    for (const auto& key : kLegacyKeys) {
      const auto outcome = registry->remove_tree(key.subkey);
      if (outcome && *outcome == platform::RemoveOutcome::removed) {
        progress << "[legacy cleanup] removed HKCU\\" << key.shown << '\n';
      }
    }
  }

  // A legacy token the vault refuses to remove stays: the clean-up runs once, as the rest of it.
  if (vault != nullptr) (void)vault->remove(kLegacyApplicationId, "refresh-token");

  fs::create_directories(data_folder, ec);
  std::ofstream(marker, std::ios::binary | std::ios::trunc) << "done\n";
}

}  // namespace ql::auth
