// Fuzz target: the game manifest reader, whole file (header, inflate, body sections).
#include <cstddef>
#include <cstdint>
#include <span>

#include "install/epic_manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  auto manifest = ql::install::read_game_manifest(bytes, std::nullopt);
  if (manifest) {
    // Whatever was accepted must be internally consistent.
    for (const auto& f : manifest->files) {
      std::uint64_t at = 0;
      for (const auto& p : f.parts) {
        if (p.chunk_index >= manifest->chunks.size() || p.file_offset != at) __builtin_trap();
        at += p.size;
      }
      if (at != f.size || !ql::install::is_safe_manifest_path(f.name)) __builtin_trap();
    }
  }
  (void)ql::install::parse_builtin_file_list(bytes, std::nullopt);
  return 0;
}
