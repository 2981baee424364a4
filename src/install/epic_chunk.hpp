// Chunk files of the game build and where they live on the content delivery network: the four
// origins, the cloud build path, a chunk's relative path, and the check and unpacking of a
// downloaded chunk file against its manifest entry.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "install/epic_manifest.hpp"

namespace ql::install {

inline constexpr std::uint32_t kChunkMagic = 0xB1FE3AA2;
inline constexpr char kCloudBuildPath[] =
    "/Builds/Org/o-m4v7q2w9e5r1t8y3u6i0p4a7s2d9fk/Ferret/default";
inline constexpr char kChunkCorrupt[] = "A downloaded game chunk is corrupt.";
// The four origins, in their fixed order (a CDN index always means this order).
inline constexpr std::size_t kCdnOriginCount = 4;

// Each origin followed by the cloud build path, in the same order.
std::vector<std::string> cdn_base_urls(std::span<const std::string> origins);

// The GUID's four u32 in stored order, each as eight upper-case hexadecimal digits.
std::string guid_text(const Guid& guid);

// "<folder by feature level>/<group, 2+ digits>/<rolling hash, 16 hex>_<guid_text>.chunk".
std::string chunk_relative_path(const GameManifest& manifest, const ManifestChunk& chunk);
std::string chunk_relative_path(std::uint32_t feature_level, const ManifestChunk& chunk);

// The chunk's uncompressed data, exactly its window size long and with its SHA-1, or
// "A downloaded game chunk is corrupt.".
[[nodiscard]] ManifestResult<std::vector<std::uint8_t>> decode_game_chunk(
    std::span<const std::uint8_t> bytes, const ManifestChunk& expected);

}  // namespace ql::install
