// The verified-files cache: per install folder, the stamp (size, creation and last-write time)
// of each game file whose SHA-1 was seen equal to the built-in file list. A file with the same
// stamp later counts as verified without being read. Kept in memory once loaded and copied to
// verified-game-files.json under the local application data folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/file_facts.hpp"

namespace ql::install {

struct InstallState;

// Size, creation and last-write time (FILETIME values) as the file system gives them.
using platform::FileStamp;

struct VerifiedCache {
  std::string manifest;  // the manifest digest the stamps belong to
  std::unordered_map<std::string, std::unordered_map<std::string, FileStamp>> installs;
};

// <local application data>/Velmora/verified-game-files.json, or none when that folder is not
// known (LOCALAPPDATA where it is set, else the XDG data folder).
std::optional<std::filesystem::path> verified_cache_path();

// The folder key: the path's text (invalid sequences as U+FFFD) with ASCII letters lowered.
std::string verified_folder_key(const std::filesystem::path& install_folder);

// The strict reader and the compact writer of the file's JSON form.
std::optional<VerifiedCache> read_verified_cache(std::string_view text);
std::string write_verified_cache(const VerifiedCache& cache);

// True when the cache holds, for the folder and the exact file key, a stamp equal in all three
// fields. `expected_manifest_sha1` is the digest a loaded file must carry.
bool verified_stamp_matches(InstallState& state, std::string_view expected_manifest_sha1,
                            const std::filesystem::path& install_folder, std::string_view file_key,
                            const FileStamp& stamp);

// Adds or replaces the entries under the folder (relative paths with either separator), then
// saves the whole cache.
void record_verified_files(InstallState& state, std::string_view expected_manifest_sha1,
                           const std::filesystem::path& install_folder,
                           const std::vector<std::pair<std::string, FileStamp>>& entries);

void save_verified_cache(InstallState& state, std::string_view expected_manifest_sha1);

}  // namespace ql::install
