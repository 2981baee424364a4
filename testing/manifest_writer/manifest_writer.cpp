/*
 * Serializes manifests and chunk files into their little-endian binary form, and packs whole
 * builds from generated or on-disk content. write_game_build drives the main path: it pulls each
 * file piece by piece through read_build_content and appends the pieces to the window in
 * ChunkSink, whose close_window encodes a chunk and adds it to the shared output model.
 * encode_manifest runs on that model only after the last window is closed. Generated bytes depend
 * on seed, file index and offset alone, so write_game_files reproduces the same content in a
 * separate pass. The encoders inject flaws before or after sizes and hashes are taken, which
 * decides what a reader finds inconsistent.
 */
#include "testing/manifest_writer/manifest_writer.hpp"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>

namespace ql::testing {
namespace fs = std::filesystem;
namespace {

constexpr std::uint32_t kManifestMagic = 0x44BEC00C;
constexpr std::uint32_t kChunkMagic = 0xB1FE3AA2;
// Must equal the bytes encode_manifest writes before the body: four u32 (16), SHA-1 (20), one flag
// byte and the u32 feature level, 41 in all.
constexpr std::uint32_t kHeaderSize = 41;
// Must equal the bytes encode_chunk writes before the data: four u32 (16), GUID (16), rolling hash
// (8), flag (1), SHA-1 (20), hash types (1) and window size (4), 66 in all.
constexpr std::uint32_t kChunkHeaderSize = 66;

// Growing byte buffer for the stored format. Integers are split by shifts, lowest byte first, so
// the result does not depend on the host's byte order.
class Out {
 public:
  void u8(std::uint8_t v) { b_.push_back(v); }
  void u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
  void u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void i64(std::int64_t v) { u64(static_cast<std::uint64_t>(v)); }
  void bytes(std::span<const std::uint8_t> s) { b_.insert(b_.end(), s.begin(), s.end()); }
  void guid(const WriterGuid& g) {
    for (auto p : g) u32(p);
  }
  // The length counts the terminating zero, so "abc" is stored as 4, then three characters and a
  // zero. An empty string is a bare 0 with no terminator.
  void str(const std::string& s) {
    if (s.empty()) return i32(0);
    i32(static_cast<std::int32_t>(s.size() + 1));
    b_.insert(b_.end(), s.begin(), s.end());
    b_.push_back(0);
  }
  // UTF-16 from UTF-8 text (valid input assumed).
  void str16(const std::string& s) {
    // Units are collected first because their count goes in front of them and is known only after
    // decoding.
    std::vector<std::uint16_t> units;
    for (std::size_t i = 0; i < s.size();) {
      const auto c = static_cast<unsigned char>(s[i]);
      std::uint32_t cp;
      std::size_t len;
      // The lead byte gives the sequence length and its own payload bits. For C3 A9, cp starts as
      // 3 and the loop below makes it (3 << 6) | 0x29 = 0xE9.
      if (c < 0x80)
        cp = c, len = 1;
      else if (c < 0xE0)
        cp = c & 0x1F, len = 2;
      else if (c < 0xF0)
        cp = c & 0x0F, len = 3;
      else
        cp = c & 0x07, len = 4;
      for (std::size_t k = 1; k < len; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
      i += len;
      // Code points above the 16-bit range become a surrogate pair: U+1F600 leaves 0xF600, giving
      // 0xD83D and 0xDE00.
      if (cp >= 0x10000) {
        cp -= 0x10000;
        units.push_back(static_cast<std::uint16_t>(0xD800 + (cp >> 10)));
        units.push_back(static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)));
      } else {
        units.push_back(static_cast<std::uint16_t>(cp));
      }
    }
    units.push_back(0);
    // A negative length marks UTF-16 and counts units, not bytes, with the terminator included.
    // Unlike str, an empty text is stored as -1 and one zero unit.
    i32(-static_cast<std::int32_t>(units.size()));
    for (auto u : units) {
      b_.push_back(static_cast<std::uint8_t>(u));
      b_.push_back(static_cast<std::uint8_t>(u >> 8));
    }
  }
  // Stores the units unchecked and adds no terminator, so the caller must supply the closing 0
  // itself. This lets a test store sequences that are not valid UTF-16.
  void raw16(std::span<const std::uint16_t> units) {
    i32(-static_cast<std::int32_t>(units.size()));
    for (auto u : units) {
      b_.push_back(static_cast<std::uint8_t>(u));
      b_.push_back(static_cast<std::uint8_t>(u >> 8));
    }
  }
  std::size_t size() const { return b_.size(); }
  // Fills in a size field whose value was not known when it was written. The four bytes at `at`
  // must already exist, since nothing is appended here.
  void patch_u32(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b_[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  Bytes take() { return std::move(b_); }
  Bytes& raw() { return b_; }

 private:
  Bytes b_;
};

Bytes zlib_compress(std::span<const std::uint8_t> data, int level) {
  // compressBound gives the worst-case size, so the buffer is large enough for any input.
  // compress2 then puts the real length in n, and the buffer is cut to it.
  uLongf n = compressBound(static_cast<uLong>(data.size()));
  Bytes out(n);
  if (compress2(out.data(), &n, data.data(), static_cast<uLong>(data.size()), level) != Z_OK) {
    throw std::runtime_error("zlib compress failed");
  }
  out.resize(n);
  return out;
}

// SplitMix64 step: advances the caller's state and returns a scrambled copy of it, so repeated
// calls on one variable give a reproducible sequence.
std::uint64_t splitmix(std::uint64_t& x) {
  std::uint64_t z = (x += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// Hashes a pair of numbers without keeping state. The same pair gives the same value, which lets
// content be generated from any offset without producing what comes before it.
std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
  std::uint64_t x = a * 0x2545F4914F6CDD1DULL + b;
  return splitmix(x);
}

// Incremental SHA-1, so that a file can be hashed while it is streamed in pieces. The context is
// owned here, and done() finalizes it, so call it once and add nothing afterwards.
class Sha1Stream {
 public:
  Sha1Stream() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    EVP_DigestInit_ex(ctx_.get(), EVP_sha1(), nullptr);
  }
  void add(std::span<const std::uint8_t> d) { EVP_DigestUpdate(ctx_.get(), d.data(), d.size()); }
  WriterSha1 done() {
    WriterSha1 s{};
    EVP_DigestFinal_ex(ctx_.get(), s.data(), nullptr);
    return s;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

// Fills `out` with the bytes at [offset, offset + out.size()) of an endless stream chosen by
// content and key. Each byte depends on its absolute position, so callers with different block
// sizes get identical data.
void fill_generated(Content content, std::uint64_t key, std::uint64_t offset,
                    std::span<std::uint8_t> out) {
  if (content == Content::zeros) {
    std::fill(out.begin(), out.end(), 0);
    return;
  }
  if (content == Content::incompressible) {
    for (std::size_t i = 0; i < out.size();) {
      const std::uint64_t at = offset + i;
      std::uint64_t word = mix(key, at / 8);
      // A read may start inside an 8-byte word. At offset 13, word 1 is generated, its first 5
      // bytes are skipped and at most 3 are copied; later rounds start on a word boundary.
      const std::size_t skip = at % 8;
      const std::size_t n = std::min<std::size_t>(8 - skip, out.size() - i);
      for (std::size_t k = 0; k < n; ++k)
        out[i + k] = static_cast<std::uint8_t>(word >> (8 * (skip + k)));
      i += n;
    }
    return;
  }
  // Text-like data: words from a small vocabulary, chosen per 64-byte line.
  static constexpr const char* kWords[] = {
      "quell ", "mark ",   "tessel ",  "engine ", "chunk ", "window ", "velmora ", "asset ",
      "mesh ",  "shader ", "texture ", "level ",  "sound ", "\n",      "data ",    "map "};
  for (std::size_t i = 0; i < out.size();) {
    const std::uint64_t at = offset + i;
    const std::uint64_t line = at / 64;
    // Each line has its own state derived from its number, so it can be rebuilt alone. Words are
    // added until 64 bytes are full, and the last one is cut where it no longer fits.
    std::uint64_t state = mix(key, line);
    char text[64];
    std::size_t t = 0;
    while (t < 64) {
      const char* w = kWords[splitmix(state) % 16];
      for (; *w != 0 && t < 64; ++w) text[t++] = *w;
    }
    const std::size_t skip = at % 64;
    const std::size_t n = std::min<std::size_t>(64 - skip, out.size() - i);
    std::memcpy(out.data() + i, text + skip, n);
    i += n;
  }
}

// Collects file bytes into one chunk window at a time. The spec and output are held by reference
// and must outlive the sink. `guid` names the open window, and the caller copies it into the parts
// that point there.
struct ChunkSink {
  const BuildSpec& spec;
  fs::path root;
  BuildOutput& output;
  Bytes window;
  WriterGuid guid{};
  bool open = false;
  std::uint64_t next_guid_state;

  // Draws four new GUID words from the running state, so the order in which windows are opened
  // fixes their GUIDs for a given seed. The old window's bytes are dropped here, not in
  // close_window.
  void open_window() {
    guid = {};
    for (auto& p : guid) p = static_cast<std::uint32_t>(splitmix(next_guid_state));
    window.clear();
    open = true;
  }
  void close_window() {
    // Callers may close without checking: with no window open, as after an empty file or a window
    // that has just filled up, this does nothing.
    if (!open) return;
    open = false;
    if (window.empty()) return;
    ModelChunk ch;
    ch.guid = guid;
    ch.sha1 = writer_sha1(window);
    // The value stored as rolling hash is simply the first eight SHA-1 bytes read as a
    // little-endian number, so it depends on the window's content alone.
    std::uint64_t rolling = 0;
    for (int i = 0; i < 8; ++i) rolling |= std::uint64_t{ch.sha1[i]} << (8 * i);
    ch.rolling_hash = rolling;
    // The index of the chunk about to be added picks its group, 0 to 99, which fits the two-digit
    // folder in chunk_path. This must run before the push_back below.
    ch.group = static_cast<std::uint8_t>(mix(spec.seed, output.model.chunks.size()) % 100);
    ch.window_size = static_cast<std::uint32_t>(window.size());
    ChunkEncodeOptions o;
    o.compress = spec.compress_chunks;
    o.level = spec.compression_level;
    Bytes file = encode_chunk(guid, rolling, window, o);
    // The file size can only be set after encoding, as it covers the header and the data as
    // stored, compressed or not.
    ch.file_size = static_cast<std::int64_t>(file.size());
    const auto rel = chunk_path(spec.feature_level, ch);
    // An empty root skips only the disk write; sizes, paths and the model are still filled in.
    // Paths and chunks are pushed together, so index i means the same chunk in both lists.
    if (!root.empty()) write_bytes(root / rel, file);
    output.download_bytes += file.size();
    output.chunk_paths.push_back(rel);
    output.model.chunks.push_back(ch);
  }
};

}  // namespace

void write_bytes(const fs::path& path, std::span<const std::uint8_t> bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path.string());
}

WriterSha1 writer_sha1(std::span<const std::uint8_t> data) {
  Sha1Stream s;
  s.add(data);
  return s.done();
}

std::string writer_hex(std::span<const std::uint8_t> data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  for (auto b : data) {
    // High half first, so the byte 0xAF becomes "af".
    s.push_back(kDigits[b >> 4]);
    s.push_back(kDigits[b & 15]);
  }
  return s;
}

std::string chunk_path(std::uint32_t feature_level, const ModelChunk& chunk) {
  // The folder follows the feature level: up to 2, 3 to 5, 6 to 14, and 15 or more. The default
  // level 17 gives "ChunksV4".
  const char* folder = feature_level <= 2    ? "Chunks"
                       : feature_level <= 5  ? "ChunksV2"
                       : feature_level <= 14 ? "ChunksV3"
                                             : "ChunksV4";
  char buf[128];
  std::snprintf(buf, sizeof buf, "%s/%02u/%016llX_%08X%08X%08X%08X.chunk", folder,
                unsigned{chunk.group}, static_cast<unsigned long long>(chunk.rolling_hash),
                chunk.guid[0], chunk.guid[1], chunk.guid[2], chunk.guid[3]);
  return buf;
}

// Writes three sections, each starting with a u32 size that counts itself. The size is written as
// 0 and patched once the section is complete, so a reader can step from one section to the next by
// adding sizes.
Bytes encode_manifest_body(const ManifestModel& m) {
  Out o;
  // Meta.
  const std::size_t meta_start = o.size();
  o.u32(0);
  o.u8(m.meta_version);
  o.u32(m.feature_level);
  o.u8(0);
  o.u32(0);
  o.str(m.app_name);
  o.str(m.build_version);
  o.str(m.launch_executable);
  o.str(m.launch_command);
  // The override changes only the stored count; the strings that follow still come from
  // prereq_ids.
  o.u32(m.prereq_count_override.value_or(static_cast<std::uint32_t>(m.prereq_ids.size())));
  for (auto& s : m.prereq_ids) o.str(s);
  o.str(m.prereq_name);
  o.str(m.prereq_path);
  o.str(m.prereq_args);
  // Later meta versions append fields at the end: version 0 has neither group, version 1 adds the
  // build id, and 2 or more adds the uninstall strings as well.
  if (m.meta_version != 0) o.str(m.build_id);
  if (m.meta_version > 1) {
    o.str(m.uninstall_path);
    o.str(m.uninstall_args);
  }
  o.patch_u32(meta_start, static_cast<std::uint32_t>(o.size() - meta_start));

  // Chunk list.
  const std::size_t chunks_start = o.size();
  o.u32(0);
  o.u8(0);
  o.u32(static_cast<std::uint32_t>(m.chunks.size()));
  // Stored by column: all GUIDs, then all rolling hashes, and so on. Entry i of each run belongs
  // to chunk i, and the order of these loops is part of the format.
  for (auto& c : m.chunks) o.guid(c.guid);
  for (auto& c : m.chunks) o.u64(c.rolling_hash);
  for (auto& c : m.chunks) o.bytes(c.sha1);
  for (auto& c : m.chunks) o.u8(c.group);
  for (auto& c : m.chunks) o.u32(c.window_size);
  for (auto& c : m.chunks) o.i64(c.file_size);
  o.patch_u32(chunks_start, static_cast<std::uint32_t>(o.size() - chunks_start));

  // File list.
  const std::size_t files_start = o.size();
  o.u32(0);
  o.u8(0);
  o.u32(static_cast<std::uint32_t>(m.files.size()));
  for (auto& f : m.files) {
    // Raw units win over both other name forms, so f.name is ignored when they are set.
    if (!f.raw_name_units.empty()) {
      o.raw16(f.raw_name_units);
    } else if (f.utf16_name) {
      o.str16(f.name);
    } else {
      o.str(f.name);
    }
  }
  for (auto& f : m.files) o.str(f.symlink_target);
  for (auto& f : m.files) o.bytes(f.sha1);
  for (auto& f : m.files) o.u8(f.flags);
  for (auto& f : m.files) {
    o.u32(static_cast<std::uint32_t>(f.install_tags.size()));
    for (auto& t : f.install_tags) o.str(t);
  }
  for (auto& f : m.files) {
    o.u32(static_cast<std::uint32_t>(f.parts.size()));
    for (auto& p : f.parts) {
      // part_size counts from its own field: 4 + 16 + 4 + 4 = 28. A larger value such as 32 is
      // padded with four zero bytes, while a smaller one changes only the stored number, as the
      // fields are written in full.
      const std::size_t start = o.size();
      o.u32(p.part_size);
      o.guid(p.guid);
      o.u32(p.offset);
      o.u32(p.size);
      while (o.size() - start < p.part_size) o.u8(0);
    }
  }
  o.patch_u32(files_start, static_cast<std::uint32_t>(o.size() - files_start));
  return o.take();
}

Bytes encode_manifest(const ManifestModel& model, const EncodeOptions& options) {
  // Flaws are applied to a copy, so the caller's model stays as it was. Those in this switch
  // change the model before it is encoded, which makes the sizes and SHA-1 agree with the broken
  // content. Where the model lacks the file, part or chunk to change, the flaw has no effect.
  ManifestModel m = model;
  bool compress = options.compress;
  switch (options.flaw) {
    case ManifestFlaw::part_past_window:
      if (!m.files.empty() && !m.files[0].parts.empty()) {
        auto& p = m.files[0].parts[0];
        for (auto& c : m.chunks) {
          // With a window of 1,048,576 and a part of 1,000 bytes, the offset becomes 1,047,577 and
          // the part ends at 1,048,577, one past the window.
          if (c.guid == p.guid) p.offset = c.window_size - p.size + 1;
        }
      }
      break;
    case ManifestFlaw::unknown_part_guid:
      if (!m.files.empty() && !m.files[0].parts.empty())
        m.files[0].parts[0].guid = {1, 2, 3, 0xDEAD};
      break;
    case ManifestFlaw::symlink_target:
      if (!m.files.empty()) m.files[0].symlink_target = "../../outside";
      break;
    case ManifestFlaw::unsafe_name:
      if (!m.files.empty()) m.files[0].name = "../escape.bin";
      break;
    case ManifestFlaw::negative_chunk_file_size:
      if (!m.chunks.empty()) m.chunks[0].file_size = -1;
      break;
    case ManifestFlaw::oversized_window:
      if (!m.chunks.empty()) m.chunks[0].window_size = (16u << 20) + 1;
      break;
    case ManifestFlaw::bad_utf16_name:
      // 0xD800 must be followed by a low surrogate, and 'b' is not one. The final 0 is the
      // terminator, which raw16 does not add.
      if (!m.files.empty()) m.files[0].raw_name_units = {u'a', 0xD800, u'b', 0};
      break;
    case ManifestFlaw::truncated_body:
      compress = false;
      break;
    case ManifestFlaw::prereq_count_too_large:
      m.prereq_ids = {"a", "b"};
      m.prereq_count_override = 4'000'000'000u;
      break;
    case ManifestFlaw::installer_folder_name:
      if (!m.files.empty()) m.files[0].name = ".Installer/state.json";
      break;
    case ManifestFlaw::duplicate_name:
      // Needs two files, since with one the first and last are the same entry. "Tessel/a.exe"
      // becomes "TESSEL\A.EXE"; only ASCII letters change case.
      if (m.files.size() > 1) {
        std::string twin = m.files.front().name;
        for (char& ch : twin) {
          if (ch == '/') ch = '\\';
          if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        }
        m.files.back().name = twin;
      }
      break;
    default:
      break;
  }
  Bytes body = encode_manifest_body(m);
  if (options.flaw == ManifestFlaw::chunk_count_too_large ||
      options.flaw == ManifestFlaw::file_count_too_large) {
    // Find the count field: meta size, then list size u32 + version u8 in each list.
    auto load = [&](std::size_t at) {
      return std::uint32_t{body[at]} | std::uint32_t{body[at + 1]} << 8 |
             std::uint32_t{body[at + 2]} << 16 | std::uint32_t{body[at + 3]} << 24;
    };
    // The meta section starts at 0 and its size counts itself, so that size is also the offset of
    // the chunk list. Adding the chunk list's own size gives the file list.
    std::size_t at = load(0);  // chunk list start
    if (options.flaw == ManifestFlaw::file_count_too_large) at += load(at);
    const std::uint32_t huge = 4'000'000'000u;
    // Skips the u32 size and u8 version to reach the count. Patching happens before compression
    // and hashing, so the SHA-1 matches and only the count is wrong.
    for (int i = 0; i < 4; ++i) body[at + 5 + i] = static_cast<std::uint8_t>(huge >> (8 * i));
  }
  Bytes stored = compress ? zlib_compress(body, 6) : body;
  // The declared size and the SHA-1 both describe the uncompressed body, even when the stored
  // bytes are a zlib stream.
  std::uint32_t declared = static_cast<std::uint32_t>(body.size());
  if (options.flaw == ManifestFlaw::oversized_body) declared = (64u << 20) + 1;
  if (options.flaw == ManifestFlaw::body_size_mismatch) declared += 1;
  WriterSha1 sha = writer_sha1(body);
  if (options.flaw == ManifestFlaw::wrong_data_sha1) sha[0] ^= 0xFF;

  Out o;
  o.u32(options.flaw == ManifestFlaw::bad_magic ? 0x0BADF00D : kManifestMagic);
  o.u32(kHeaderSize);
  o.u32(declared);
  o.u32(static_cast<std::uint32_t>(stored.size()));
  o.bytes(sha);
  o.u8(compress ? 1 : 0);
  o.u32(m.feature_level);
  o.bytes(stored);
  Bytes file = o.take();
  // 30 bytes end inside the 41-byte header: the four u32 fields are whole, but only 14 of the 20
  // SHA-1 bytes remain.
  if (options.flaw == ManifestFlaw::truncated_header) file.resize(30);
  // Cuts the body in half after the header was built, so the header still states the full size.
  // The switch above turned compression off, so body.size() is also the stored length.
  if (options.flaw == ManifestFlaw::truncated_body) file.resize(kHeaderSize + body.size() / 2);
  return file;
}

Bytes encode_chunk(const WriterGuid& guid, std::uint64_t rolling_hash,
                   std::span<const std::uint8_t> data, const ChunkEncodeOptions& options) {
  // Flaws alter this copy, while the SHA-1 and window size in the header are taken from the
  // untouched `data`. That difference is what a reader has to notice.
  Bytes payload(data.begin(), data.end());
  if (options.flaw == ChunkFlaw::one_byte_more) payload.push_back(0x5A);
  if (options.flaw == ChunkFlaw::one_byte_less && !payload.empty()) payload.pop_back();
  if (options.flaw == ChunkFlaw::flipped_byte && !payload.empty()) payload[payload.size() / 2] ^= 1;
  bool compressed = false;
  Bytes stored = payload;
  if (options.compress) {
    Bytes z = zlib_compress(payload, options.level);
    // The stream is kept only if it is smaller than the payload; otherwise the window is stored
    // raw with flag 0. bad_stream keeps it regardless, since it needs a stream to damage.
    if (z.size() < payload.size() || options.flaw == ChunkFlaw::bad_stream) {
      stored = std::move(z);
      compressed = true;
    }
  }
  if (options.flaw == ChunkFlaw::bad_stream) {
    compressed = true;
    // The first two bytes are the zlib header, so flipping the third damages the deflate data
    // behind an intact header.
    if (stored.size() > 2) stored[2] ^= 0xFF;
  }
  // Taken before the truncation below, so a truncated file lacks one byte of what its header
  // declares.
  std::uint32_t stored_size = static_cast<std::uint32_t>(stored.size());
  if (options.flaw == ChunkFlaw::truncated && !stored.empty()) stored.pop_back();

  Out o;
  o.u32(options.flaw == ChunkFlaw::bad_magic ? 0x3C68746D : kChunkMagic);
  o.u32(3);
  o.u32(kChunkHeaderSize);
  o.u32(stored_size);
  WriterGuid g = guid;
  if (options.flaw == ChunkFlaw::wrong_guid) g[3] ^= 1;
  o.guid(g);
  o.u64(rolling_hash);
  o.u8(compressed ? 1 : 0);
  o.bytes(writer_sha1(data));
  o.u8(3);  // hash types present
  o.u32(static_cast<std::uint32_t>(data.size()));
  o.bytes(stored);
  return o.take();
}

// ---- Whole builds ------------------------------------------------------------------------

void read_build_content(const BuildSpec& spec, std::size_t index, std::uint64_t offset,
                        std::span<std::uint8_t> out) {
  const BuildFileSpec* f = &spec.files.at(index);
  // Follows copies back to the file that holds the content; the chain must end at an entry without
  // same_as. `index` moves along with it, so a copy uses the original's key below and gets the
  // same bytes.
  while (f->same_as) {
    index = *f->same_as;
    f = &spec.files.at(index);
  }
  if (f->source) {
    std::ifstream in(*f->source, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
    // A read that ends short also fails the stream, so a source that has shrunk since its size was
    // taken throws here.
    if (!in) throw std::runtime_error("cannot read " + f->source->string());
    return;
  }
  fill_generated(f->content, mix(spec.seed, index), offset, out);
}

BuildOutput write_game_build(const BuildSpec& spec, const fs::path& chunk_root,
                             const EncodeOptions& options) {
  BuildOutput output;
  auto& m = output.model;
  m.feature_level = spec.feature_level;
  m.app_name = spec.app_name;
  m.build_version = spec.build_version;
  m.launch_executable = spec.launch_executable;
  // The initializers follow ChunkSink's field order. The last one is the starting state for GUIDs,
  // derived from the seed so that equal specs give equal GUIDs.
  ChunkSink sink{spec, chunk_root, output, {}, {}, false, mix(spec.seed, 0xC0FFEE)};
  sink.window.reserve(spec.window_size);
  // Pieces are at most 1 MiB even for larger windows. window_size must not be 0, or the loop below
  // would never advance.
  Bytes block(std::min<std::uint32_t>(spec.window_size, 1u << 20));
  for (std::size_t i = 0; i < spec.files.size(); ++i) {
    const auto& fs_ = spec.files[i];
    ModelFile mf;
    mf.name = fs_.name;
    mf.utf16_name = fs_.utf16_name;
    mf.install_tags = fs_.install_tags;
    output.install_bytes += fs_.size;
    // A copy reuses the parts and hash of a file already in the model, so it adds install bytes
    // but no chunk data. same_as must name an earlier index; any other makes at() throw.
    if (fs_.same_as) {
      const auto& orig = m.files.at(*fs_.same_as);
      mf.parts = orig.parts;
      mf.sha1 = orig.sha1;
      m.files.push_back(std::move(mf));
      continue;
    }
    Sha1Stream sha;
    std::uint64_t done = 0;
    while (done < fs_.size) {
      if (!sink.open) sink.open_window();
      const std::uint64_t room = spec.window_size - sink.window.size();
      // A piece ends at the window, the file or the block, whichever comes first. With 1 MiB
      // windows, a first file of 1,572,987 bytes puts 1,048,576 in chunk 0 and 524,411 in chunk 1,
      // where a packed next file starts at offset 524,411.
      const auto n =
          static_cast<std::size_t>(std::min<std::uint64_t>({room, fs_.size - done, block.size()}));
      std::span<std::uint8_t> piece(block.data(), n);
      read_build_content(spec, i, done, piece);
      sha.add(piece);
      const auto offset_in_window = static_cast<std::uint32_t>(sink.window.size());
      // Joins pieces that lie back to back in one window. A file filling a 16 MiB window arrives
      // in sixteen blocks but gets a single part.
      if (!mf.parts.empty() && mf.parts.back().guid == sink.guid &&
          mf.parts.back().offset + mf.parts.back().size == offset_in_window) {
        mf.parts.back().size += static_cast<std::uint32_t>(n);
      } else {
        mf.parts.push_back(ModelPart{sink.guid, offset_in_window, static_cast<std::uint32_t>(n)});
      }
      sink.window.insert(sink.window.end(), piece.begin(), piece.end());
      done += n;
      // Closing a full window at once means the next round opens a new one, so `room` is never 0.
      if (sink.window.size() == spec.window_size) sink.close_window();
    }
    mf.sha1 = sha.done();
    if (!spec.pack_files) sink.close_window();
    m.files.push_back(std::move(mf));
  }
  // Writes out the last, partly filled window. This must come before encode_manifest, as it adds
  // the final chunk to the model.
  sink.close_window();
  EncodeOptions o = options;
  o.compress = options.compress && spec.compress_body;
  output.manifest = encode_manifest(m, o);
  output.manifest_sha1 = writer_hex(writer_sha1(output.manifest));
  return output;
}

void write_game_files(const BuildSpec& spec, const fs::path& game_dir) {
  Bytes block(1u << 20);
  for (std::size_t i = 0; i < spec.files.size(); ++i) {
    std::string rel = spec.files[i].name;
    // Names may be stored with backslashes, which are not path separators on every platform; with
    // "/" the folders are created everywhere.
    std::replace(rel.begin(), rel.end(), '\\', '/');
    const fs::path path = game_dir / fs::path(rel);
    fs::create_directories(path.parent_path());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    for (std::uint64_t done = 0; done < spec.files[i].size;) {
      const auto n = static_cast<std::size_t>(
          std::min<std::uint64_t>(block.size(), spec.files[i].size - done));
      read_build_content(spec, i, done, std::span(block.data(), n));
      f.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
      done += n;
    }
    if (!f) throw std::runtime_error("cannot write " + path.string());
  }
}

BuildSpec spec_from_folder(const fs::path& folder) {
  // Directory iteration has no fixed order. The map sorts by relative path, so the same tree gives
  // the same file indices and chunk layout.
  std::map<std::string, fs::path> found;
  for (auto& e : fs::recursive_directory_iterator(folder)) {
    if (!e.is_regular_file()) continue;
    found.emplace(fs::relative(e.path(), folder).generic_string(), e.path());
  }
  BuildSpec spec;
  for (auto& [rel, path] : found) {
    BuildFileSpec f;
    f.name = rel;
    // Size is recorded now but the bytes are read later, so the files must stay unchanged until
    // the build is written.
    f.size = fs::file_size(path);
    f.source = path;
    spec.files.push_back(std::move(f));
  }
  return spec;
}

void include_file(BuildSpec& spec, const std::string& name, const fs::path& source) {
  const auto folded = [](std::string text) {
    for (auto& c : text) {
      if (c == '\\') c = '/';
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
  };
  BuildFileSpec f;
  f.name = name;
  // Throws when the source is missing, before the spec has been touched.
  f.size = fs::file_size(source);
  f.source = source;
  for (auto& existing : spec.files) {
    // UTF-16 entries are never matched. Otherwise "Tessel\A.PAK" and "tessel/a.pak" count as one
    // name, and the first match is replaced in place, which keeps the indices that same_as relies
    // on.
    if (!existing.utf16_name && folded(existing.name) == folded(name)) {
      existing = std::move(f);
      return;
    }
  }
  spec.files.push_back(std::move(f));
}

BuildSpec sample_build_spec(std::uint64_t seed) {
  BuildSpec spec;
  spec.seed = seed;
  spec.window_size = 1u << 20;
  auto add = [&](std::string name, std::uint64_t size, Content c) {
    BuildFileSpec f;
    f.name = std::move(name);
    f.size = size;
    f.content = c;
    spec.files.push_back(std::move(f));
    return spec.files.size() - 1;
  };
  // Larger than the 1 MiB window, so this file is split across two chunks. Packed with default
  // settings, the whole sample holds 5,423,083 distinct bytes in six chunks.
  add("Tessel/Binaries/Win64/Quellmark-Win64-Shipping.exe", 1'572'864 + 123,
      Content::incompressible);
  add("Tessel/Binaries/Win64/Tessel-Core.dll", 300'000, Content::incompressible);
  add("Tessel\\Content\\Paks\\Tessel-WindowsClient.pak", 2'500'000, Content::compressible);
  add("Tessel/Content/Paks/Tessel-WindowsClient.sig", 4'096, Content::incompressible);
  add("Tessel/Config/Empty.ini", 0, Content::compressible);
  add("Engine/Binaries/ThirdParty/Ogg/libogg.dll", 200'000, Content::incompressible);
  add("Engine/Content/Internationalization/icudt.dat", 700'000, Content::compressible);
  const auto dup = add("Engine/Content/Slate/Cursor.png", 50'000, Content::incompressible);
  BuildFileSpec copy;
  copy.name = "Engine/Content/Slate/CursorCopy.png";
  // Repeats the original's size, because install_bytes and write_game_files use the copy's own
  // size field.
  copy.size = 50'000;
  copy.same_as = dup;
  spec.files.push_back(copy);
  BuildFileSpec utf16;
  // C3 A9 is the UTF-8 form of U+00E9, which str16 stores as a single unit.
  utf16.name = "Tessel/Content/Movies/Intro\xC3\xA9.bk2";
  utf16.size = 90'000;
  utf16.content = Content::compressible;
  utf16.utf16_name = true;
  spec.files.push_back(utf16);
  add("Launcher/Readme.txt", 5'000, Content::compressible);
  add("Manifest_NonUFSFiles_Win64.txt", 1'000, Content::compressible);
  return spec;
}

BuildSpec generated_build_spec(std::uint64_t total_bytes, std::size_t file_count,
                               std::uint32_t window_size, unsigned compressible_percent,
                               std::uint64_t seed) {
  BuildSpec spec;
  spec.seed = seed;
  spec.window_size = window_size;
  // Returns early because the mean below divides by file_count.
  if (file_count == 0) return spec;
  std::uint64_t state = seed;
  const std::uint64_t mean = total_bytes / file_count;
  std::uint64_t left = total_bytes;
  for (std::size_t i = 0; i < file_count; ++i) {
    BuildFileSpec f;
    const char* root = (i % 2 == 0) ? "Tessel" : "Engine";
    f.name = i == 0 ? std::string("Tessel/Binaries/Win64/Quellmark-Win64-Shipping.exe")
                    : std::string(root) + "/Content/Pack" + std::to_string(i / 16) + "/File" +
                          std::to_string(i) + ".bin";
    // Sizes range from half the mean to one and a half times it: 1,000,000 bytes in 10 files gives
    // 50,000 to 150,000 each. They are capped by what is left, and the last file takes the
    // remainder, so the sum is exactly total_bytes.
    std::uint64_t size = i + 1 == file_count ? left
                                             : std::min<std::uint64_t>(
                                                   left, mean / 2 + splitmix(state) % (mean + 1));
    f.size = size;
    left -= size;
    // Compressible files come first: with 10 files and 30 percent, indices 0 to 2 qualify, since
    // index 3 gives 30, which is not below 30.
    f.content = (i * 100 / file_count) < compressible_percent ? Content::compressible
                                                              : Content::incompressible;
    spec.files.push_back(std::move(f));
  }
  return spec;
}

}  // namespace ql::testing
