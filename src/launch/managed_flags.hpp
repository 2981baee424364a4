// Managed feature flags: the account policy switches game-side features on by empty flag files
// in the game executable's folder. The names of the flag files the launcher created itself are
// kept in ".velmora-managed-flags.json" there, so it only ever removes its own.
#pragma once

#include <expected>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ql::launch {

inline constexpr char kManagedFlagsFile[] = ".velmora-managed-flags.json";

// Brings the folder's flag files in line with the policy's feature ids. Errors:
// "Couldn't enable <flag>: <os error>" / "Couldn't disable <flag>: <os error>". A flag created
// here that cannot be recorded in the managed set is removed again and reported as not enabled.
[[nodiscard]] std::expected<void, std::string> sync_managed_flags(
    const std::filesystem::path& game_folder, const std::vector<std::string>& feature_ids);

// The managed set as read from the folder: empty when the file is missing or not exactly one
// JSON array of strings (optionally surrounded by JSON white space).
std::set<std::string> read_managed_set(const std::filesystem::path& game_folder);
std::set<std::string> parse_managed_set(std::string_view text);
// The written form: compact, names in ascending byte order, no line feed at the end.
std::string managed_set_text(const std::set<std::string>& names);

}  // namespace ql::launch
