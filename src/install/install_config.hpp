// The launcher's data folder, install.json (the game executable of the official install), the
// game executable's name and place, and the rules that turn a picked folder or file into the
// canonical path of the game executable.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/folders.hpp"

namespace ql::install {

inline constexpr char kAppIdentifier[] = "games.velmora.launcher";
inline constexpr char kGameExeName[] = "Quellmark-Win64-Shipping.exe";

inline constexpr char kFolderMissing[] = "That folder doesn't exist.";
inline constexpr char kSelectFolderNotFile[] =
    "Select the Quellmark installation folder, not a file.";
inline constexpr char kExeNotFound[] =
    "Couldn't find Quellmark-Win64-Shipping.exe. Select the Quellmark or Tessel installation "
    "folder.";
inline constexpr char kFileMissing[] = "That file doesn't exist.";
inline constexpr char kInvalidFileName[] = "Invalid file name.";
inline constexpr char kSelectExe[] = "Select Quellmark-Win64-Shipping.exe, not a different file.";
inline constexpr char kInvalidInstallPath[] = "Invalid installation path.";

// The launcher data folder (roaming application data joined with the identifier), created with
// its parents on every call.
[[nodiscard]] std::expected<std::filesystem::path, std::string> app_data_dir(
    const platform::KnownFolders& folders);

// The game executable path stored in install.json, or none (missing, unreadable or malformed
// file, null or missing key).
std::optional<std::filesystem::path> read_install_config(const platform::KnownFolders& folders);
[[nodiscard]] std::expected<void, std::string> write_install_config(
    const platform::KnownFolders& folders, const std::filesystem::path& game_exe);

// The written form of install.json for a path.
std::string install_config_text(const std::filesystem::path& game_exe);
// The path of an install.json text, or none.
std::optional<std::filesystem::path> parse_install_config(std::string_view text);

[[nodiscard]] std::expected<std::filesystem::path, std::string> resolve_picked_game_folder(
    const std::filesystem::path& folder);
[[nodiscard]] std::expected<std::filesystem::path, std::string> validate_game_exe_path(
    const std::filesystem::path& file);
[[nodiscard]] std::expected<std::filesystem::path, std::string> parent_install_folder(
    const std::filesystem::path& game_exe);
// The final path of an existing entry with every link resolved, or the file system's error.
[[nodiscard]] std::expected<std::filesystem::path, std::string> canonical_path(
    const std::filesystem::path& p);

}  // namespace ql::install
