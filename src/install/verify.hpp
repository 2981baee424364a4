// Protected file hashing: SHA-256 of a plain regular file reached without any link on its path,
// with a cache (InstallState) keyed by the path as given and the file's identity, so that an
// unchanged file is not read again. Also the check of the runtime binaries beside the game.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_facts.hpp"

namespace ql::install {

struct InstallState;

inline constexpr char kReparsePoint[] = "Protected runtime path crosses a reparse point.";
inline constexpr char kNotRegular[] = "Protected runtime path is not a regular file.";
inline constexpr char kFileIdentity[] = "Couldn't inspect protected file identity.";
inline constexpr char kBinariesCorrupt[] =
    "Runtime binaries are missing or corrupted. Repair your installation.";
inline constexpr std::size_t kFileHashCacheLimit = 512;

// The entry's own metadata (links not followed) when no ancestor is a link and the entry
// itself is a regular file.
[[nodiscard]] std::expected<platform::FileFacts, std::string> inspect_protected_path(
    const std::filesystem::path& path);

// SHA-256 of the file as 64 lower-case hexadecimal digits. `use_cache` only controls the lookup
// before reading; every successful hash of an unchanged file is stored.
[[nodiscard]] std::expected<std::string, std::string> hash_file_cached(
    InstallState& state, const std::filesystem::path& path, bool use_cache);
[[nodiscard]] std::expected<std::string, std::string> hash_file_cached_fn(
    InstallState& state, const std::filesystem::path& path);
// The digest of a regular file, read afresh, or nothing.
std::optional<std::string> hash_file_if_regular(InstallState& state,
                                                const std::filesystem::path& path);

const std::vector<std::string>& runtime_binary_names();
// Both runtime binaries are present, non-empty regular files reached without links.
[[nodiscard]] std::expected<void, std::string> check_runtime_binaries(
    const std::filesystem::path& exe_folder);

}  // namespace ql::install
