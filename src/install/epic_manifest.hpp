// The game's binary build manifest: header with its integrity tests, the zlib body (meta, chunk
// list, file list) and the in-memory GameManifest the installer works from; the safe relative
// path rule; the list of the game's files under the project and engine folders.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/ascii_case.hpp"
#include "install/manifest_cursor.hpp"

namespace ql::install {

inline constexpr std::uint32_t kManifestMagic = 0x44BEC00C;
inline constexpr std::uint32_t kMaxManifestBody = 64u << 20;
inline constexpr std::uint32_t kMaxChunkWindow = 16u << 20;

inline constexpr char kManifestIntegrity[] = "The game manifest failed its integrity check.";
inline constexpr char kManifestFormat[] = "The game manifest is not in the expected format.";
inline constexpr char kManifestSymlink[] = "The game manifest has an unsupported symbolic link.";
inline constexpr char kManifestUnsafeName[] = "The game manifest has an unsafe file name.";

struct ManifestChunk {
  Guid guid;
  std::uint64_t rolling_hash = 0;
  std::int64_t file_size = 0;  // never negative
  Sha1 sha1{};
  std::uint32_t window_size = 0;  // at most 16 MiB
  std::uint8_t group = 0;
};

struct ChunkPart {
  std::uint32_t chunk_index = 0;
  std::uint64_t file_offset = 0;  // parts tile the file from 0 without gaps
  std::uint32_t offset_in_chunk = 0;
  std::uint32_t size = 0;
};

struct ManifestFile {
  std::string name;  // as stored, separators as stored
  std::vector<ChunkPart> parts;
  std::vector<std::string> install_tags;
  std::uint64_t size = 0;
  Sha1 sha1{};
};

struct GameManifest {
  std::string app_name;
  std::string build_version;
  std::string launch_executable;
  std::vector<ManifestChunk> chunks;  // a chunk's index here is its identity in the install
  std::vector<ManifestFile> files;    // a file's index here is its identity in the install
  std::uint32_t feature_level = 0;
};

// The whole read, header to body. The expected digest, when given, is the SHA-1 of the whole
// file as hexadecimal text (compared ignoring ASCII case).
[[nodiscard]] ManifestResult<GameManifest> read_game_manifest(
    std::span<const std::uint8_t> bytes, std::optional<std::string_view> expected_sha1);

// The three sections of a body that passed the header tests and was decompressed.
[[nodiscard]] ManifestResult<GameManifest> parse_manifest_body(std::span<const std::uint8_t> body,
                                                               std::uint32_t feature_level);

// The folder of the game folder where the installer keeps its resume files while it works.
inline constexpr std::string_view kInstallerFolder = ".installer";

// A relative path inside the game folder: not empty, not rooted, no ":", no control character,
// no empty, "." or ".." piece between "/" or "\" separators, and not inside the installer's
// own folder (compared ignoring ASCII case).
bool is_safe_manifest_path(std::string_view name);

// Whether two files of the manifest are one file on the game's file system: names equal after
// folding ASCII case and turning "\\" into "/". Such a manifest cannot be installed (one
// file's content would silently replace the other's); the built-in file list tolerates it.
bool has_duplicate_file_name(const GameManifest& manifest);

struct BuiltinFile {
  std::string path;  // manifest name with "/" separators, letter case as stored
  std::uint64_t size = 0;
  Sha1 sha1{};
};

// The game's files under the project and engine folders, keyed by lower-case relative path with
// "/" separators; folders holds every ancestor folder of those files (lower case, no trailing /).
struct BuiltinFileList {
  std::unordered_map<std::string, BuiltinFile> files;
  std::unordered_set<std::string> folders;
};

// Builds the list from a manifest file, read with the expected digest.
[[nodiscard]] ManifestResult<BuiltinFileList> parse_builtin_file_list(
    std::span<const std::uint8_t> bytes, std::optional<std::string_view> expected_sha1);

// ASCII letters lowered; every other byte unchanged.
using core::ascii_lower;
using core::equal_ignoring_ascii_case;

}  // namespace ql::install
