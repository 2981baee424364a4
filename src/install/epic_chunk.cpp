/*
 * Works out where a chunk lies on the delivery network and turns a downloaded chunk file into
 * verified data. The path is derived from the manifest's feature level and the chunk's entry
 * alone, so it needs no lookup. Decoding trusts the manifest entry over the file's own header:
 * GUID, unpacked length and SHA-1 must all agree with the entry. Each failure gives the same
 * corrupt-chunk message.
 */
#include "install/epic_chunk.hpp"

#include <libdeflate.h>

#include <fmt/format.h>

#include <memory>

namespace ql::install {
namespace {

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// One decompressor per thread: allocation is cheap but not free, and chunks arrive in bulk.
libdeflate_decompressor* thread_decompressor() {
  // Freed by the deleter when the thread ends. The pointer is null if the allocation failed, which
  // the caller has to test.
  thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> d(
      libdeflate_alloc_decompressor());
  return d.get();
}

// The bounds are inclusive: level 5 still gives "ChunksV2" and level 6 gives "ChunksV3".
const char* chunk_folder(std::uint32_t feature_level) {
  if (feature_level <= 2) return "Chunks";
  if (feature_level <= 5) return "ChunksV2";
  if (feature_level <= 14) return "ChunksV3";
  return "ChunksV4";
}

}  // namespace

std::vector<std::string> cdn_base_urls(std::span<const std::string> origins) {
  std::vector<std::string> urls;
  urls.reserve(origins.size());
  // The path brings its own leading slash and none is added or removed, so an origin should not
  // end in one.
  for (const auto& o : origins) urls.push_back(o + kCloudBuildPath);
  return urls;
}

std::string guid_text(const Guid& guid) {
  return fmt::format("{:08X}{:08X}{:08X}{:08X}", guid.parts[0], guid.parts[1], guid.parts[2],
                     guid.parts[3]);
}

std::string chunk_relative_path(std::uint32_t feature_level, const ManifestChunk& chunk) {
  // The group is padded to two digits but not cut: 7 becomes "07" and 123 stays "123".
  return fmt::format("{}/{:02}/{:016X}_{}.chunk", chunk_folder(feature_level), chunk.group,
                     chunk.rolling_hash, guid_text(chunk.guid));
}

std::string chunk_relative_path(const GameManifest& manifest, const ManifestChunk& chunk) {
  return chunk_relative_path(manifest.feature_level, chunk);
}

ManifestResult<std::vector<std::uint8_t>> decode_game_chunk(std::span<const std::uint8_t> bytes,
                                                            const ManifestChunk& expected) {
  auto corrupt = [] { return std::unexpected(std::string(kChunkCorrupt)); };
  if (bytes.size() < 16) return corrupt();
  ManifestCursor c(bytes);
  auto magic = c.read_u32();
  if (!magic || *magic != kChunkMagic) return corrupt();
  // Skips the four bytes after the magic; the fields that follow are read in their stored order.
  if (!c.seek_to(8)) return corrupt();
  auto header_size = c.read_u32();
  auto size_compressed = c.read_u32();
  auto guid = c.read_guid();
  auto rolling_hash = c.read_u64();
  auto stored_as = c.read_u8();
  if (!header_size || !size_compressed || !guid || !rolling_hash || !stored_as) return corrupt();
  if (*guid != expected.guid) return corrupt();
  // The payload begins where the header says it ends, so a header longer than the fields read here
  // is stepped over.
  if (!c.seek_to(*header_size)) return corrupt();
  auto stored = c.take_bytes(*size_compressed);
  if (!stored) return corrupt();

  std::vector<std::uint8_t> data;
  if (*stored_as & 1) {
    // One shot into the known window: a stream that would grow beyond it fails here.
    data.resize(expected.window_size);
    std::size_t produced = 0;
    auto* d = thread_decompressor();
    if (d == nullptr) return corrupt();
    const auto rc = libdeflate_zlib_decompress(d, stored->data(), stored->size(), data.data(),
                                               data.size(), &produced);
    // Because a place for the produced size is passed, libdeflate reports success for output
    // shorter than the buffer, so the length needs its own test.
    if (rc != LIBDEFLATE_SUCCESS || produced != expected.window_size) return corrupt();
  } else {
    if (stored->size() != expected.window_size) return corrupt();
    data.assign(stored->begin(), stored->end());
  }
  // Covers packed and stored chunks alike, and is the one test of the content itself.
  if (sha1_digest(data) != expected.sha1) return corrupt();
  return data;
}

}  // namespace ql::install
