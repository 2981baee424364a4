// Removal of the game-side files a previous launcher for the same game left in a game or
// runtime folder: its two DLLs with their update copies, its managed-flags file, its runtime
// marker and its port logs. Called whenever a game or runtime folder is checked. Progress lines
// go to the given stream (standard error in production); nothing here ever fails its caller.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string_view>

namespace ql::install {

// Removes the previous launcher's files from a game or runtime folder.
void remove_legacy_game_files(const std::filesystem::path& folder, std::ostream& progress);
void remove_legacy_game_files(const std::filesystem::path& folder);

// Whether a file name is one of the previous launcher's port logs
// ("corvelhalvor_dll_port*.log", ASCII case ignored).
bool is_legacy_port_file(std::string_view file_name);

}  // namespace ql::install
