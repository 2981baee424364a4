// Fuzz target: the manifest body's three sections on their own, past the header's digest check
// that stops most mutations of a whole file.
#include <cstddef>
#include <cstdint>
#include <span>

#include "install/epic_manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto manifest = ql::install::parse_manifest_body(std::span(data, size), 17);
  if (!manifest) return 0;
  // Whatever was accepted is consistent: parts tile their file from 0 and name known chunks
  // within their windows, names are safe, windows and chunk file sizes within their limits.
  for (const auto& chunk : manifest->chunks) {
    if (chunk.window_size > (16u << 20) || chunk.file_size < 0) __builtin_trap();
  }
  for (const auto& file : manifest->files) {
    std::uint64_t at = 0;
    for (const auto& part : file.parts) {
      if (part.chunk_index >= manifest->chunks.size() || part.file_offset != at) __builtin_trap();
      const auto window = manifest->chunks[part.chunk_index].window_size;
      if (std::uint64_t{part.offset_in_chunk} + part.size > window) __builtin_trap();
      at += part.size;
    }
    if (at != file.size || !ql::install::is_safe_manifest_path(file.name)) __builtin_trap();
  }
  if (manifest->feature_level != 17) __builtin_trap();
  return 0;
}
