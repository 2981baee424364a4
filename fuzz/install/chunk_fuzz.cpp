// Fuzz target: the chunk decoder. The expected chunk is taken from the input's own header
// where the writer keeps it (GUID at 16, SHA-1 at 41, window size at 62), so that valid chunk
// files decode and mutations explore the checks behind them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "install/epic_chunk.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  ql::install::ManifestChunk expected;
  ql::install::ManifestCursor c(bytes);
  if (c.seek_to(16)) {
    if (auto g = c.read_guid()) expected.guid = *g;
  }
  if (c.seek_to(41)) {
    if (auto s = c.read_sha1()) expected.sha1 = *s;
  }
  if (c.seek_to(62)) {
    if (auto w = c.read_u32()) expected.window_size = std::min(*w, ql::install::kMaxChunkWindow);
  }
  auto decoded = ql::install::decode_game_chunk(bytes, expected);
  if (decoded && decoded->size() != expected.window_size) __builtin_trap();
  return 0;
}
