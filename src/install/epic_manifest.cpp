/*
 * Turns the bytes of a binary build manifest into a GameManifest, or into the first error met.
 * Reading goes from an optional digest of the whole file, through the header, to a bounded
 * unpacking whose size and SHA-1 must match before the body is parsed. The body parser walks three
 * sections in order and ends each with a seek to its declared end, which passes over fields it
 * does not read. Chunks come before files because each file part is resolved to a chunk index.
 * Path and duplicate checks work on stored names, and the built-in list is a filtered view of a
 * parsed manifest.
 */
#include "install/epic_manifest.hpp"

#include "core/hex.hpp"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <unordered_set>

namespace ql::install {
namespace {

std::unexpected<std::string> fail(const char* message) {
  return std::unexpected(std::string(message));
}

// Declares var in the current scope, or returns the error from the enclosing function. It expands
// to several statements, so it cannot be the unbraced body of an if or a loop.
#define QL_TRY(var, expr)                                           \
  auto var##_r = (expr);                                            \
  if (!var##_r) return std::unexpected(std::move(var##_r.error())); \
  auto var = std::move(*var##_r)

// For results whose value is not needed. The do-while makes it one statement, so it can follow an
// if or for without braces.
#define QL_TRY_VOID(expr)                                   \
  do {                                                      \
    auto r_ = (expr);                                       \
    if (!r_) return std::unexpected(std::move(r_.error())); \
  } while (0)

// Inflates a zlib stream, stopping once `limit` bytes came out. Nothing beyond what the input
// can justify is reserved (deflate expands at most about 1032 to 1).
[[nodiscard]] ManifestResult<std::vector<std::uint8_t>> inflate_bounded(
    std::span<const std::uint8_t> in, std::size_t declared, std::size_t limit) {
  std::vector<std::uint8_t> out;
  // 1000 input bytes justify at most 1,033,024 bytes up front, whatever size the header declares.
  // This limits the reservation, not the output, which can still grow up to the limit.
  const std::size_t justified = in.size() * std::size_t{1032} + 1024;
  out.reserve(std::min(declared, justified));
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return fail(kManifestCorrupt);
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  int rc = Z_OK;
  std::uint8_t buffer[64 * 1024];
  while (out.size() < limit) {
    // The last round offers just the bytes left, so the output cannot pass the limit.
    const std::size_t room = std::min(sizeof buffer, limit - out.size());
    zs.next_out = buffer;
    zs.avail_out = static_cast<uInt>(room);
    rc = inflate(&zs, Z_NO_FLUSH);
    out.insert(out.end(), buffer, buffer + (room - zs.avail_out));
    if (rc != Z_OK) break;  // the end, a data error, or no progress (the input ended early)
  }
  inflateEnd(&zs);
  // Reaching the limit counts as success here even if the stream goes on. The caller passes one
  // byte more than the largest permitted body, so such output then fails its size comparison.
  if (rc != Z_STREAM_END && out.size() < limit) return fail(kManifestCorrupt);
  return out;
}

}  // namespace

bool is_safe_manifest_path(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
  // The unsigned type matters: as signed chars, UTF-8 bytes from 0x80 up would be negative and
  // fall below 0x20. A colon can name a drive or an alternate stream on Windows.
  for (unsigned char c : name) {
    if (c == ':' || c < 0x20 || c == 0x7F) return false;
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t end = name.find_first_of("/\\", start);
    const auto piece = name.substr(start, end == std::string_view::npos ? name.npos : end - start);
    // An empty piece comes from a doubled or trailing separator, so "a//b" and "a/" are both
    // refused. "a..b" passes, as whole pieces are compared.
    if (piece.empty() || piece == "." || piece == "..") return false;
    // The installer keeps its own resume files in ".installer" and removes that folder when an
    // install ends: a game file there would be deleted with it.
    if (start == 0 && equal_ignoring_ascii_case(piece, kInstallerFolder)) return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

// Two entries for one file: names equal after folding ASCII case and turning "\\" into "/", as
// the game's file system compares them.
bool has_duplicate_file_name(const GameManifest& manifest) {
  std::unordered_set<std::string> seen;
  seen.reserve(manifest.files.size());
  for (const ManifestFile& f : manifest.files) {
    std::string key = core::ascii_lower(f.name);
    std::ranges::replace(key, '\\', '/');
    // "Data\A.pak" and "data/a.pak" share the key "data/a.pak", so the second insert fails and the
    // search ends.
    if (!seen.insert(std::move(key)).second) return true;
  }
  return false;
}

ManifestResult<GameManifest> read_game_manifest(std::span<const std::uint8_t> bytes,
                                                std::optional<std::string_view> expected_sha1) {
  if (expected_sha1) {
    const auto digest = sha1_digest(bytes);
    if (!equal_ignoring_ascii_case(core::to_lower_hex(digest), *expected_sha1)) {
      return fail(kManifestIntegrity);
    }
  }
  ManifestCursor cursor(bytes);
  if (bytes.size() < 4) return fail(kManifestTruncated);
  QL_TRY(magic, cursor.read_u32());
  if (magic != kManifestMagic) return fail(kManifestFormat);
  // Tested after the magic, so a short file of another kind is reported as a wrong format, not as
  // truncated.
  if (bytes.size() < 16) return fail(kManifestTruncated);
  QL_TRY(header_size, cursor.read_u32());
  QL_TRY(size_uncompressed, cursor.read_u32());
  QL_TRY(size_compressed, cursor.read_u32());
  QL_TRY(data_sha1, cursor.read_sha1());
  QL_TRY(stored_as, cursor.read_u8());
  QL_TRY(version, cursor.read_u32());
  // Comes before the body is read or unpacked, so a huge declared size costs no memory.
  if (size_uncompressed > kMaxManifestBody) return fail(kManifestCorrupt);
  QL_TRY_VOID(cursor.seek_to(header_size));

  std::vector<std::uint8_t> body;
  // The lowest bit marks a zlib body. Without it the body is taken as it stands, and its length
  // comes from the uncompressed size.
  if (stored_as & 1) {
    QL_TRY(stored, cursor.take_bytes(size_compressed));
    QL_TRY(inflated, inflate_bounded(stored, size_uncompressed, kMaxManifestBody + 1));
    body = std::move(inflated);
  } else {
    QL_TRY(stored, cursor.take_bytes(size_uncompressed));
    body.assign(stored.begin(), stored.end());
  }
  // The length and digest come from the header, so they are tested even when the caller gave no
  // expected digest.
  if (body.size() != size_uncompressed || sha1_digest(body) != data_sha1) {
    return fail(kManifestIntegrity);
  }
  return parse_manifest_body(body, version);
}

ManifestResult<GameManifest> parse_manifest_body(std::span<const std::uint8_t> body,
                                                 std::uint32_t feature_level) {
  if (body.size() <= 13) return fail(kManifestTruncated);
  GameManifest m;
  m.feature_level = feature_level;
  ManifestCursor c(body);

  // Meta.
  QL_TRY(meta_size, c.read_u32());
  QL_TRY(meta_version, c.read_u8());
  // The size and version take five bytes; the nine after them are skipped. The length test at the
  // top leaves at least these 14 bytes.
  QL_TRY_VOID(c.seek_to(14));
  QL_TRY(app_name, c.read_fstring());
  QL_TRY(build_version, c.read_fstring());
  QL_TRY(launch_exe, c.read_fstring());
  m.app_name = std::move(app_name);
  m.build_version = std::move(build_version);
  m.launch_executable = std::move(launch_exe);
  QL_TRY_VOID(c.read_fstring());  // launch command
  {
    // Read string by string: a count larger than the strings left ends in a truncated read.
    QL_TRY(prereq_count, c.read_u32());
    for (std::uint32_t i = 0; i < prereq_count; ++i) QL_TRY_VOID(c.read_fstring());
  }
  for (int i = 0; i < 3; ++i) QL_TRY_VOID(c.read_fstring());  // prerequisite name, path, args
  if (meta_version != 0) QL_TRY_VOID(c.read_fstring());       // build id
  // Strings are added with the version: version 0 has none of these, version 1 has the build id,
  // and later ones also have the two uninstall strings.
  if (meta_version != 0 && meta_version != 1) {
    QL_TRY_VOID(c.read_fstring());  // uninstall action path
    QL_TRY_VOID(c.read_fstring());  // uninstall action arguments
  }
  // The body starts with the meta section, so its size is also the offset of the chunk list.
  QL_TRY_VOID(c.seek_to(meta_size));

  // Chunk data list, stored by column.
  const std::uint64_t chunk_list_start = c.position();
  QL_TRY(chunk_list_size, c.read_u32());
  QL_TRY_VOID(c.read_u8());
  // 57 bytes is what one chunk takes over all columns: 16 for the GUID, 8 for the hash, 20 for the
  // SHA-1, 1 for the group, 4 for the window and 8 for the file size.
  QL_TRY(chunk_count, c.read_count(57));
  m.chunks.resize(chunk_count);
  // Each column holds one field for all chunks, so every loop must run over the full list, in this
  // order, before the next column can be read.
  for (auto& ch : m.chunks) {
    QL_TRY(guid, c.read_guid());
    ch.guid = guid;
  }
  for (auto& ch : m.chunks) {
    QL_TRY(hash, c.read_u64());
    ch.rolling_hash = hash;
  }
  for (auto& ch : m.chunks) {
    QL_TRY(sha, c.read_sha1());
    ch.sha1 = sha;
  }
  {
    QL_TRY(groups, c.take_bytes(chunk_count));
    for (std::uint32_t i = 0; i < chunk_count; ++i) m.chunks[i].group = groups[i];
  }
  for (auto& ch : m.chunks) {
    QL_TRY(window, c.read_u32());
    ch.window_size = window;
  }
  for (auto& ch : m.chunks) {
    QL_TRY(file_size, c.read_i64());
    // The window limit bounds the buffer that decode_game_chunk later allocates for this chunk.
    if (file_size < 0 || ch.window_size > kMaxChunkWindow) return fail(kManifestCorrupt);
    ch.file_size = file_size;
  }
  std::unordered_map<Guid, std::uint32_t, GuidHash> chunk_by_guid;
  chunk_by_guid.reserve(chunk_count);
  // If a GUID occurs twice, the later chunk wins and parts refer to that index.
  for (std::uint32_t i = 0; i < chunk_count; ++i) chunk_by_guid[m.chunks[i].guid] = i;
  QL_TRY_VOID(c.seek_to(chunk_list_start + chunk_list_size));

  // File manifest list, stored by column.
  const std::uint64_t file_list_start = c.position();
  QL_TRY(file_list_size, c.read_u32());
  QL_TRY_VOID(c.read_u8());
  QL_TRY(file_count, c.read_count(37));
  m.files.resize(file_count);
  for (auto& f : m.files) {
    QL_TRY(name, c.read_fstring());
    f.name = std::move(name);
  }
  for (std::uint32_t i = 0; i < file_count; ++i) {
    QL_TRY(target, c.read_fstring());
    // An empty target means an ordinary file; a single link rejects the whole manifest.
    if (!target.empty()) return fail(kManifestSymlink);
  }
  for (auto& f : m.files) {
    QL_TRY(sha, c.read_sha1());
    f.sha1 = sha;
  }
  QL_TRY_VOID(c.take_bytes(file_count));  // meta flags
  for (auto& f : m.files) {
    QL_TRY(tag_count, c.read_count(4));
    f.install_tags.reserve(tag_count);
    for (std::uint32_t t = 0; t < tag_count; ++t) {
      QL_TRY(tag, c.read_fstring());
      f.install_tags.push_back(std::move(tag));
    }
  }
  for (auto& f : m.files) {
    QL_TRY(part_count, c.read_count(28));
    f.parts.reserve(part_count);
    // Parts store no file offset, so it is summed up: parts of 100 and 50 bytes start at 0 and
    // 100, and the file size becomes 150.
    std::uint64_t running = 0;
    for (std::uint32_t p = 0; p < part_count; ++p) {
      const std::uint64_t part_start = c.position();
      QL_TRY(part_size, c.read_u32());
      QL_TRY(guid, c.read_guid());
      QL_TRY(offset, c.read_u32());
      QL_TRY(size, c.read_u32());
      const auto it = chunk_by_guid.find(guid);
      if (it == chunk_by_guid.end()) return fail(kManifestCorrupt);
      // Added in 64 bits, since a 32-bit sum could wrap and pass. For a window of 1000, offset 900
      // with size 100 fits exactly and size 101 fails.
      if (std::uint64_t{offset} + size > m.chunks[it->second].window_size) {
        return fail(kManifestCorrupt);
      }
      f.parts.push_back(ChunkPart{it->second, running, offset, size});
      // Goes to the next part by its declared size, which allows for longer records. The minimum
      // of 28 is what was just read (4 + 16 + 4 + 4), so a size of 0 cannot lead back into the
      // same part.
      QL_TRY_VOID(c.seek_to(part_start + std::max<std::uint64_t>(part_size, 28)));
      running += size;
    }
    // Checked for each file, even one without parts, so a returned manifest holds no name that
    // breaks the path rule.
    if (!is_safe_manifest_path(f.name)) return fail(kManifestUnsafeName);
    f.size = running;
  }
  QL_TRY_VOID(c.seek_to(file_list_start + file_list_size));
  return m;
}

ManifestResult<BuiltinFileList> parse_builtin_file_list(
    std::span<const std::uint8_t> bytes, std::optional<std::string_view> expected_sha1) {
  QL_TRY(manifest, read_game_manifest(bytes, expected_sha1));
  BuiltinFileList list;
  for (auto& f : manifest.files) {
    std::string path = f.name;
    std::replace(path.begin(), path.end(), '\\', '/');
    std::string key = ascii_lower(path);
    // The prefix includes the slash, so "engine2/x" and a plain file called "engine" are left out.
    if (!key.starts_with("tessel/") && !key.starts_with("engine/")) continue;
    // Walks up from the innermost folder: "engine/a/b.txt" adds "engine/a" and then "engine". The
    // set absorbs folders shared by several files.
    for (auto cut = key.rfind('/'); cut != std::string::npos; cut = key.rfind('/', cut - 1)) {
      list.folders.insert(key.substr(0, cut));
      // From 0, cut - 1 would wrap to the largest value and start the search again at the end of
      // the key.
      if (cut == 0) break;
    }
    // Names that differ in case or separator share a key, and the later file replaces the earlier.
    // The key is moved away here, so the folder walk has to come first.
    list.files.insert_or_assign(std::move(key), BuiltinFile{std::move(path), f.size, f.sha1});
  }
  return list;
}

}  // namespace ql::install
