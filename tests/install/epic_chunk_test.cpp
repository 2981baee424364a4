/*
 * Checks how a chunk's address is built and how its downloaded bytes are decoded, using the test
 * manifest writer as the counterpart. The address tests compare paths and base URLs with literal
 * text, and the paths also with the writer's own layout. The decoding tests generate a window, let
 * the writer encode it, possibly with a flaw, and hand the result to the decoder with the manifest
 * entry it should match. An intact chunk must give back the same bytes, and a damaged one must
 * fail with the single corrupt-chunk error.
 */
#include "install/epic_chunk.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include "testing/manifest_writer/manifest_writer.hpp"

namespace ql::install {
namespace {

namespace t = ql::testing;

// Turns the writer's chunk record into the manifest entry the decoder takes, so that both sides
// describe the same guid, hashes and sizes.
ManifestChunk chunk_for(const t::ModelChunk& w) {
  ManifestChunk c;
  c.guid.parts = w.guid;
  c.rolling_hash = w.rolling_hash;
  c.sha1 = w.sha1;
  c.window_size = w.window_size;
  c.group = w.group;
  c.file_size = w.file_size;
  return c;
}

// The path consists of a folder chosen by feature level, the group in decimal with at least two
// digits, the rolling hash as 16 uppercase hex digits and the guid as four 8-digit words. Group 7
// becomes 07, while 123 keeps its three digits.
TEST(ChunkAddress, FolderGroupHashAndGuid) {
  ManifestChunk c;
  c.guid.parts = {0x1, 0xABCDEF01, 0xFFFFFFFF, 0x0};
  c.rolling_hash = 0x1F;
  struct Case {
    std::uint32_t level;
    std::uint8_t group;
    const char* path;
  };
  // The levels sit on both sides of each folder change: 15 and up use ChunksV4, 6 to 14 ChunksV3,
  // 3 to 5 ChunksV2, and 0 to 2 plain Chunks.
  const Case cases[] = {
      {17, 7, "ChunksV4/07/000000000000001F_00000001ABCDEF01FFFFFFFF00000000.chunk"},
      {15, 123, "ChunksV4/123/000000000000001F_00000001ABCDEF01FFFFFFFF00000000.chunk"},
      {14, 0, "ChunksV3/00/000000000000001F_00000001ABCDEF01FFFFFFFF00000000.chunk"},
      {6, 99, "ChunksV3/99/000000000000001F_00000001ABCDEF01FFFFFFFF00000000.chunk"},
      {5, 10, "ChunksV2/10/000000000000001F_00000001ABCDEF01FFFFFFFF00000000.chunk"},
      {3, 1, "ChunksV2/01/000000000000001F_00000001ABCDEF01FFFFFFFF00000000.chunk"},
      {2, 1, "Chunks/01/000000000000001F_00000001ABCDEF01FFFFFFFF00000000.chunk"},
      {0, 255, "Chunks/255/000000000000001F_00000001ABCDEF01FFFFFFFF00000000.chunk"},
  };
  for (const auto& k : cases) {
    c.group = k.group;
    GameManifest m;
    m.feature_level = k.level;
    EXPECT_EQ(chunk_relative_path(m, c), k.path);
    // The writer's layout of the chunk files agrees with the reader's addressing.
    t::ModelChunk w{c.guid.parts, c.rolling_hash, {}, c.group, 0, 0};
    // The writer's record has an empty SHA-1 and zero sizes here, since the path depends only on
    // level, group, rolling hash and guid.
    EXPECT_EQ(t::chunk_path(k.level, w), k.path);
  }
  // Each guid word keeps its leading zeros, so the text is 32 digits long whatever the values are.
  EXPECT_EQ(guid_text(Guid{{0xA, 0, 0, 0xFEDCBA98}}), "0000000A0000000000000000FEDCBA98");
}

// The same path is appended to each origin, a port in the origin is kept, and the result has one
// URL per origin at the same position.
TEST(ChunkAddress, BaseUrlsKeepTheOriginOrder) {
  const std::vector<std::string> origins = {"https://a.example", "https://b.example",
                                            "http://127.0.0.1:9000", "https://d.example"};
  const auto urls = cdn_base_urls(origins);
  ASSERT_EQ(urls.size(), 4u);
  EXPECT_EQ(urls[0],
            "https://a.example/Builds/Org/o-m4v7q2w9e5r1t8y3u6i0p4a7s2d9fk/Ferret/default");
  EXPECT_EQ(urls[2],
            "http://127.0.0.1:9000/Builds/Org/o-m4v7q2w9e5r1t8y3u6i0p4a7s2d9fk/Ferret/default");
  // The origin is 17 characters long, so this compares just that part of the URL.
  EXPECT_EQ(urls[3].substr(0, 17), "https://d.example");
}

// Produces n bytes of the wanted kind by describing a build with one file of that size and reading
// its content. The buffer is sized before the read, which is given no separate length.
t::Bytes window_bytes(std::size_t n, t::Content content) {
  t::BuildSpec spec;
  t::BuildFileSpec f;
  f.name = "x";
  f.size = n;
  f.content = content;
  spec.files.push_back(f);
  t::Bytes b(n);
  t::read_build_content(spec, 0, 0, b);
  return b;
}

// The content and the compress flag vary independently, because asking for compression does not
// guarantee a compressed chunk: random data may still be stored raw.
struct ChunkCase {
  const char* label;
  std::uint32_t window;
  t::Content content;
  bool compress;
  t::ChunkFlaw flaw;
  bool accepted;
};

class ChunkDecode : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(ChunkDecode, AcceptsOnlyTheExpectedWindow) {
  const auto& k = GetParam();
  const auto data = window_bytes(k.window, k.content);
  t::ModelChunk w;
  w.guid = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
  w.rolling_hash = 0x1234;
  // The hash is taken from the undamaged window, so the manifest entry stays correct and a flaw
  // exists only in the encoded file.
  w.sha1 = t::writer_sha1(data);
  w.window_size = k.window;
  t::ChunkEncodeOptions o;
  o.compress = k.compress;
  o.level = 1;
  o.flaw = k.flaw;
  const auto file = t::encode_chunk(w.guid, w.rolling_hash, data, o);
  auto r = decode_game_chunk(file, chunk_for(w));
  if (k.accepted) {
    // Stops before the result is dereferenced, and prints the decoder's error when an intact chunk
    // is refused.
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, data);
    // zlib, the reference inflater, agrees on what the stored stream holds.
    if (k.compress && file[40] & 1) {
      // Reached only if bit 0 of byte 40 marks the data as compressed, because raw data would not
      // inflate. The stream starts at byte 66, after the header.
      t::Bytes ref(k.window);
      uLongf n = static_cast<uLongf>(ref.size());
      // The output buffer is exactly one window long, so a stream that inflates to more than that
      // does not return Z_OK.
      ASSERT_EQ(uncompress(ref.data(), &n, file.data() + 66, static_cast<uLong>(file.size() - 66)),
                Z_OK);
      EXPECT_EQ(ref, *r);
    }
  } else {
    ASSERT_FALSE(r);
    // Every kind of damage must give this same error, whichever check in the decoder notices it.
    EXPECT_EQ(r.error(), kChunkCorrupt);
  }
}

constexpr std::uint32_t kMiB = 1u << 20;
// The length and flipped-byte flaws are run on both compressed and raw chunks, since a wrong size
// or byte has to be noticed with and without an inflate step. The accepted sizes range from 100
// bytes to 16 MiB.
INSTANTIATE_TEST_SUITE_P(
    Decoder, ChunkDecode,
    ::testing::Values(ChunkCase{"compressed_1MiB", kMiB, t::Content::compressible, true,
                                t::ChunkFlaw::none, true},
                      ChunkCase{"compressed_16MiB", 16 * kMiB, t::Content::compressible, true,
                                t::ChunkFlaw::none, true},
                      ChunkCase{"random_stored_raw", kMiB, t::Content::incompressible, true,
                                t::ChunkFlaw::none, true},
                      ChunkCase{"raw_16MiB", 16 * kMiB, t::Content::incompressible, false,
                                t::ChunkFlaw::none, true},
                      ChunkCase{"small_window", 100, t::Content::compressible, true,
                                t::ChunkFlaw::none, true},
                      ChunkCase{"bad_magic", kMiB, t::Content::compressible, true,
                                t::ChunkFlaw::bad_magic, false},
                      ChunkCase{"wrong_guid", kMiB, t::Content::compressible, true,
                                t::ChunkFlaw::wrong_guid, false},
                      ChunkCase{"truncated", kMiB, t::Content::compressible, true,
                                t::ChunkFlaw::truncated, false},
                      ChunkCase{"one_byte_more", kMiB, t::Content::compressible, true,
                                t::ChunkFlaw::one_byte_more, false},
                      ChunkCase{"one_byte_less", kMiB, t::Content::compressible, true,
                                t::ChunkFlaw::one_byte_less, false},
                      ChunkCase{"raw_one_byte_more", kMiB, t::Content::compressible, false,
                                t::ChunkFlaw::one_byte_more, false},
                      ChunkCase{"raw_one_byte_less", kMiB, t::Content::compressible, false,
                                t::ChunkFlaw::one_byte_less, false},
                      ChunkCase{"flipped_byte", kMiB, t::Content::compressible, true,
                                t::ChunkFlaw::flipped_byte, false},
                      ChunkCase{"raw_flipped_byte", kMiB, t::Content::incompressible, false,
                                t::ChunkFlaw::flipped_byte, false},
                      ChunkCase{"bad_stream", kMiB, t::Content::compressible, true,
                                t::ChunkFlaw::bad_stream, false}),
    [](const auto& info) { return std::string(info.param.label); });

// Bodies that are no chunk at all must be reported as corrupt rather than read past their end. All
// four, including the 49-character HTML page, are shorter than the 66 bytes that come before the
// data in a chunk file.
TEST(ChunkDecode, ErrorPagesAndShortBodiesAreCorrupt) {
  ManifestChunk c;
  c.window_size = 4;
  const std::string html = "<html><body>503 Service Unavailable</body></html>";
  const std::vector<t::Bytes> bodies = {
      {},
      {0xA2, 0x3A, 0xFE, 0xB1},
      {0xA2, 0x3A, 0xFE, 0xB1, 0, 0, 0, 0, 66, 0, 0, 0, 0, 0, 0, 0},
      t::Bytes(html.begin(), html.end()),
  };
  for (const auto& b : bodies) EXPECT_EQ(decode_game_chunk(b, c).error(), kChunkCorrupt);
}

}  // namespace
}  // namespace ql::install
