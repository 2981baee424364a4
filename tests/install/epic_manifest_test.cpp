/*
 * Checks the manifest reader from both sides: builds made by the test writer must read back with
 * the same chunks, files and digests, and damaged bytes must be refused with the exact sentence
 * for the damage. Many tests go from a build spec or a copied model through the writer to bytes
 * and from there to the reader. Others feed hand-made bytes to the cursor, or names to the path
 * test and the duplicate search. One sample build is shared and has to stay unchanged, so a test
 * that needs other values edits its own copy.
 */
#include "install/epic_manifest.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "testing/manifest_writer/manifest_writer.hpp"
#include "testing/support/temp_dir.hpp"

namespace ql::install {
namespace {

namespace t = ql::testing;

t::BuildSpec small_spec() {
  t::BuildSpec spec = t::sample_build_spec(7);
  return spec;
}

// The build is written on first use and kept for the rest of the program. Callers that change the
// model copy it first, or later tests would see the edits.
const t::BuildOutput& sample() {
  static const t::BuildOutput out = t::write_game_build(small_spec(), {});
  return out;
}

TEST(GameManifest, ReadsWhatTheWriterWrote) {
  const auto& out = sample();
  auto m = read_game_manifest(out.manifest, out.manifest_sha1);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->app_name, "Tessel");
  EXPECT_EQ(m->build_version, "0.1.0-CL-100");
  EXPECT_EQ(m->launch_executable, "Tessel/Binaries/Win64/Quellmark-Win64-Shipping.exe");
  EXPECT_EQ(m->feature_level, 17u);
  // Asserted, not just expected: the loops below use one index for both lists and would run past
  // the end of a shorter one.
  ASSERT_EQ(m->chunks.size(), out.model.chunks.size());
  ASSERT_EQ(m->files.size(), out.model.files.size());
  std::uint64_t download = 0;
  for (std::size_t i = 0; i < m->chunks.size(); ++i) {
    const auto& c = m->chunks[i];
    const auto& w = out.model.chunks[i];
    EXPECT_EQ(c.guid.parts, w.guid);
    EXPECT_EQ(c.rolling_hash, w.rolling_hash);
    EXPECT_EQ(c.sha1, w.sha1);
    EXPECT_EQ(c.window_size, w.window_size);
    EXPECT_EQ(c.group, w.group);
    download += static_cast<std::uint64_t>(c.file_size);
  }
  EXPECT_EQ(download, out.download_bytes);
  const auto spec = small_spec();
  std::uint64_t install = 0;
  for (std::size_t i = 0; i < m->files.size(); ++i) {
    const auto& f = m->files[i];
    EXPECT_EQ(f.name, spec.files[i].name);
    EXPECT_EQ(f.size, spec.files[i].size);
    EXPECT_EQ(f.sha1, out.model.files[i].sha1);
    // Parts tile the file from 0 without gaps.
    std::uint64_t at = 0;
    for (const auto& p : f.parts) {
      EXPECT_EQ(p.file_offset, at);
      ASSERT_LT(p.chunk_index, m->chunks.size());
      // The offset is widened to 64 bits before the size is added, so a large sum cannot wrap
      // round and pass as small. A part may end exactly at the end of the window.
      EXPECT_LE(std::uint64_t{p.offset_in_chunk} + p.size, m->chunks[p.chunk_index].window_size);
      at += p.size;
    }
    EXPECT_EQ(at, f.size);
    install += f.size;
  }
  EXPECT_EQ(install, out.install_bytes);
  // The packed layout shares windows between neighbouring files, and the duplicate file
  // reuses the chunks of its original.
  EXPECT_EQ(m->files[8].parts.size(), m->files[7].parts.size());
  EXPECT_EQ(m->files[8].parts[0].chunk_index, m->files[7].parts[0].chunk_index);
  EXPECT_EQ(m->files[1].parts.front().chunk_index, m->files[0].parts.back().chunk_index);
  // The UTF-16 name reads back as UTF-8.
  EXPECT_EQ(m->files[9].name, "Tessel/Content/Movies/Intro\xC3\xA9.bk2");
  EXPECT_TRUE(m->files[4].parts.empty());
  EXPECT_EQ(m->files[4].size, 0u);
}

TEST(GameManifest, IncludedFilesReplaceTheirNamesakeOrJoinTheBuild) {
  ql::testing::TempDir dir;
  const auto write = [&](const char* name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return dir / name;
  };
  const std::string game = "#!/bin/sh\nexit 0\n";
  const std::string extra(3 * 1024 * 1024 + 17, 'q');  // across more than one chunk window
  t::BuildSpec spec = small_spec();
  const auto files_before = spec.files.size();
  // Names are matched without regard to case or separator, so this one takes the slot of the
  // sample's executable. The next name matches nothing and is appended, which is why two
  // inclusions raise the count by one.
  t::include_file(spec, "tessel\\binaries\\WIN64\\Quellmark-Win64-Shipping.exe",
                  write("game", game));
  t::include_file(spec, "Tessel/Extra/Tool.bin", write("extra", extra));
  ASSERT_EQ(spec.files.size(), files_before + 1);

  const auto out = t::write_game_build(spec, {});
  auto m = read_game_manifest(out.manifest, out.manifest_sha1);
  ASSERT_TRUE(m) << m.error();
  // A failed ASSERT in here leaves only the lambda, so the second call still runs. The index
  // serves both the manifest and the spec, which list their files in the same order.
  const auto expect_file = [&](std::size_t index, std::string_view name, const std::string& bytes) {
    ASSERT_LT(index, m->files.size());
    const auto& f = m->files[index];
    EXPECT_EQ(f.name, name);
    EXPECT_EQ(f.size, bytes.size());
    EXPECT_EQ(f.sha1, t::writer_sha1(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                               bytes.size())));
    std::vector<std::uint8_t> read(bytes.size());
    t::read_build_content(spec, index, 0, read);
    EXPECT_TRUE(std::equal(read.begin(), read.end(), bytes.begin()));
  };
  // The executable keeps its place in the list, under the name it was included as.
  expect_file(0, "tessel\\binaries\\WIN64\\Quellmark-Win64-Shipping.exe", game);
  expect_file(m->files.size() - 1, "Tessel/Extra/Tool.bin", extra);
}

TEST(GameManifest, ExpectedDigestIsComparedIgnoringCaseAndFirst) {
  const auto& out = sample();
  std::string upper = out.manifest_sha1;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  EXPECT_TRUE(read_game_manifest(out.manifest, upper));
  EXPECT_TRUE(read_game_manifest(out.manifest, std::nullopt));

  // One byte changed: the digest test fails before any other.
  auto changed = out.manifest;
  changed[0] ^= 0xFF;  // would otherwise be a wrong magic
  EXPECT_EQ(read_game_manifest(changed, out.manifest_sha1).error(), kManifestIntegrity);
  // A digest of 39 or 41 characters is refused too, so matching all but the first character, or
  // only the first 40, is not enough.
  EXPECT_EQ(read_game_manifest(out.manifest, out.manifest_sha1.substr(1)).error(),
            kManifestIntegrity);
  EXPECT_EQ(read_game_manifest(out.manifest, out.manifest_sha1 + "0").error(), kManifestIntegrity);
}

// One kind of damage and the sentence it must lead to. The label becomes the last part of the
// test's name, so it has to be unique and made of letters, digits and underscores.
struct FlawCase {
  const char* label;
  t::ManifestFlaw flaw;
  const char* message;
};

class ManifestFlaws : public ::testing::TestWithParam<FlawCase> {};

TEST_P(ManifestFlaws, GiveTheirSentence) {
  t::BuildSpec spec = small_spec();
  t::EncodeOptions options;
  options.flaw = GetParam().flaw;
  const auto out = t::write_game_build(spec, {}, options);
  auto m = read_game_manifest(out.manifest, std::nullopt);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Reader, ManifestFlaws,
    ::testing::Values(
        FlawCase{"bad_magic", t::ManifestFlaw::bad_magic, kManifestFormat},
        FlawCase{"truncated_header", t::ManifestFlaw::truncated_header, kManifestTruncated},
        FlawCase{"truncated_body", t::ManifestFlaw::truncated_body, kManifestTruncated},
        FlawCase{"chunk_count", t::ManifestFlaw::chunk_count_too_large, kManifestCorrupt},
        FlawCase{"file_count", t::ManifestFlaw::file_count_too_large, kManifestCorrupt},
        FlawCase{"part_past_window", t::ManifestFlaw::part_past_window, kManifestCorrupt},
        FlawCase{"unknown_guid", t::ManifestFlaw::unknown_part_guid, kManifestCorrupt},
        FlawCase{"symlink", t::ManifestFlaw::symlink_target, kManifestSymlink},
        FlawCase{"unsafe_name", t::ManifestFlaw::unsafe_name, kManifestUnsafeName},
        FlawCase{"wrong_sha1", t::ManifestFlaw::wrong_data_sha1, kManifestIntegrity},
        FlawCase{"oversized_body", t::ManifestFlaw::oversized_body, kManifestCorrupt},
        FlawCase{"negative_size", t::ManifestFlaw::negative_chunk_file_size, kManifestCorrupt},
        FlawCase{"oversized_window", t::ManifestFlaw::oversized_window, kManifestCorrupt},
        FlawCase{"size_mismatch", t::ManifestFlaw::body_size_mismatch, kManifestIntegrity},
        FlawCase{"bad_utf16", t::ManifestFlaw::bad_utf16_name, kBadString},
        FlawCase{"prereq_count", t::ManifestFlaw::prereq_count_too_large, kManifestTruncated},
        FlawCase{"installer_folder", t::ManifestFlaw::installer_folder_name, kManifestUnsafeName}),
    [](const auto& info) { return std::string(info.param.label); });

// Byte-level edits of a tiny hand-made file, where the writer's switches do not reach.
t::Bytes header_only(std::uint32_t declared, std::uint8_t stored_as, t::Bytes stored,
                     std::span<const std::uint8_t> body_for_sha) {
  // The header is the magic, 41, the declared body size, the stored size, the digest, one byte for
  // the storage form and 17. That is 4 + 4 + 4 + 4 + 20 + 1 + 4 = 41 bytes, the number in the
  // second field. Nothing is checked here, so callers can make the values disagree.
  t::Bytes f;
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) f.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  u32(kManifestMagic);
  u32(41);
  u32(declared);
  u32(static_cast<std::uint32_t>(stored.size()));
  // The digest covers the body before compression, so it comes from its own argument: for a
  // deflated body the stored and the digested bytes differ.
  auto sha = t::writer_sha1(body_for_sha);
  f.insert(f.end(), sha.begin(), sha.end());
  f.push_back(stored_as);
  u32(17);
  f.insert(f.end(), stored.begin(), stored.end());
  return f;
}

t::Bytes deflated(const t::Bytes& body) {
  // compressBound gives the largest size the result can have. compress2 then replaces n with the
  // real length, and the resize drops the unused tail, which would otherwise count as stored
  // bytes.
  uLongf n = compressBound(static_cast<uLong>(body.size()));
  t::Bytes out(n);
  compress2(out.data(), &n, body.data(), static_cast<uLong>(body.size()), 6);
  out.resize(n);
  return out;
}

TEST(GameManifest, ShortFilesAndBrokenStreams) {
  struct Case {
    t::Bytes file;
    const char* message;
  };
  const t::Bytes magic_only = {0x0C, 0xC0, 0xBE, 0x44};
  // 78 9C is a valid zlib header, so the stream fails only at its first block: the low bits of FF
  // ask for block type 3, which deflate reserves.
  t::Bytes garbage_stream = {0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x01};
  const auto body = t::encode_manifest_body(sample().model);
  t::Bytes no_header_body = header_only(static_cast<std::uint32_t>(body.size()), 0, {}, body);
  // The first four cases fix the order of the tests. Three bytes of the right magic are too short,
  // four wrong bytes are a format error, and the right four with nothing behind them are too short
  // again, so the magic is judged as soon as it is complete.
  const Case cases[] = {
      {{}, kManifestTruncated},
      {{0x0C, 0xC0, 0xBE}, kManifestTruncated},
      {{0x00, 0x00, 0x00, 0x00}, kManifestFormat},
      {magic_only, kManifestTruncated},
      {header_only(8, 1, garbage_stream, {}), kManifestCorrupt},
      {no_header_body, kManifestTruncated},
      // A complete stream holding more than the declared body.
      {header_only(static_cast<std::uint32_t>(body.size() - 1), 1, deflated(body), body),
       kManifestIntegrity},
      // A tiny body that passes the integrity check but is too short for the sections.
      {header_only(13, 0, t::Bytes(13, 0), t::Bytes(13, 0)), kManifestTruncated},
  };
  for (const auto& c : cases) {
    auto m = read_game_manifest(c.file, std::nullopt);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error(), c.message);
  }
}

TEST(GameManifest, UncompressedBodyIsUsedAsItIs) {
  const auto& model = sample().model;
  t::EncodeOptions plain;
  plain.compress = false;
  const auto file = t::encode_manifest(model, plain);
  auto m = read_game_manifest(file, std::nullopt);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->files.size(), model.files.size());
  plain.flaw = t::ManifestFlaw::wrong_data_sha1;
  EXPECT_EQ(read_game_manifest(t::encode_manifest(model, plain), std::nullopt).error(),
            kManifestIntegrity);
}

TEST(GameManifest, PartSizeBelow28IsSteppedOverAs28) {
  for (std::uint32_t part_size : {12u, 28u, 40u}) {
    t::ManifestModel model = sample().model;
    for (auto& f : model.files) {
      // The reader steps by the larger of this size and 28: 12 gives 28, 28 gives 28, and 40 gives
      // 40, of which the last 12 bytes are padding. A wrong step would misread the next part.
      for (auto& p : f.parts) p.part_size = part_size;
    }
    // The writer pads a part to its stored size; below 28 the reader still steps 28 bytes,
    // which the writer's 28 written bytes match.
    auto m = parse_manifest_body(t::encode_manifest_body(model), 17);
    ASSERT_TRUE(m) << part_size << ": " << m.error();
    EXPECT_EQ(m->files[0].parts.size(), model.files[0].parts.size());
    EXPECT_EQ(m->files.back().sha1, model.files.back().sha1);
  }
}

TEST(GameManifest, MetaVersionDecidesTheTrailingStrings) {
  for (std::uint8_t version : {0, 1, 2, 3}) {
    t::ManifestModel model = sample().model;
    model.meta_version = version;
    model.build_id = "build-id";
    model.uninstall_path = "uninstall.exe";
    model.prereq_ids = {"a", "b"};
    // The feature level is not taken from the body: the 9 passed in here is what comes back in the
    // result.
    auto m = parse_manifest_body(t::encode_manifest_body(model), 9);
    ASSERT_TRUE(m) << int{version} << ": " << m.error();
    EXPECT_EQ(m->files.size(), model.files.size());
    EXPECT_EQ(m->feature_level, 9u);
  }
}

TEST(GameManifest, CountsAreTestedBeforeReserving) {
  // 4,000,000,000 chunks in a body of a few hundred bytes: refused, nothing reserved (ASan
  // would report an allocation of that size as too big).
  t::EncodeOptions options;
  options.flaw = t::ManifestFlaw::chunk_count_too_large;
  const auto file = t::encode_manifest(sample().model, options);
  EXPECT_EQ(read_game_manifest(file, std::nullopt).error(), kManifestCorrupt);
}

// A string is a signed 32-bit length followed by its characters. A positive length counts bytes
// and a negative one UTF-16 units, the closing zero included. So FE FF FF FF is -2, two units, and
// 'h' plus the zero reads as "h".
TEST(ManifestCursor, StringsDecodeAndFailAsStored) {
  struct Case {
    t::Bytes bytes;
    const char* text;  // nullptr: the read fails
    const char* error;
  };
  // Broken UTF-8 is repaired, broken UTF-16 refused: a stray FF or a cut-off E2 82 becomes one
  // U+FFFD, while DC00 or D800 without its partner fails. D83D DE00 is a whole pair and gives
  // U+1F600. The length 0x80000000 is the one negative value whose sign cannot be flipped in 32
  // bits. One literal is split before its "b" because the hex escape would swallow that as a
  // further digit.
  const Case cases[] = {
      {{0, 0, 0, 0}, "", nullptr},
      {{3, 0, 0, 0, 'a', 'b', 0}, "ab", nullptr},
      {{2, 0, 0, 0, 'a', 'b'}, "ab", nullptr},
      {{4, 0, 0, 0, 'a', 0xFF, 'b', 0},
       "a\xEF\xBF\xBD"
       "b",
       nullptr},
      {{3, 0, 0, 0, 0xE2, 0x82, 0}, "\xEF\xBF\xBD", nullptr},
      {{0xFE, 0xFF, 0xFF, 0xFF, 'h', 0, 0, 0}, "h", nullptr},
      {{0xFD, 0xFF, 0xFF, 0xFF, 0x3D, 0xD8, 0x00, 0xDE, 0, 0}, "\xF0\x9F\x98\x80", nullptr},
      {{0xFE, 0xFF, 0xFF, 0xFF, 0x00, 0xDC, 0, 0}, nullptr, kBadString},
      {{0xFE, 0xFF, 0xFF, 0xFF, 0x00, 0xD8, 0, 0}, nullptr, kBadString},
      {{5, 0, 0, 0, 'a'}, nullptr, kManifestTruncated},
      {{0x00, 0x00, 0x00, 0x80}, nullptr, kManifestTruncated},
      {{1, 0}, nullptr, kManifestTruncated},
  };
  for (const auto& c : cases) {
    ManifestCursor cur(c.bytes);
    auto s = cur.read_fstring();
    if (c.text != nullptr) {
      ASSERT_TRUE(s) << s.error();
      EXPECT_EQ(*s, c.text);
    } else {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error(), c.error);
    }
  }
}

TEST(ManifestCursor, ReadsCheckBoundsBeforeMoving) {
  const t::Bytes b = {1, 2, 3, 4, 5, 6};
  ManifestCursor c(b);
  // Eight bytes are wanted and six are there. The failed read must leave the position at 0, or the
  // 32-bit read after it would start in the wrong place.
  EXPECT_FALSE(c.read_u64());
  EXPECT_EQ(c.position(), 0u);
  EXPECT_EQ(*c.read_u32(), 0x04030201u);
  EXPECT_FALSE(c.take_bytes(3));
  EXPECT_EQ(c.position(), 4u);
  EXPECT_TRUE(c.seek_to(6));
  EXPECT_FALSE(c.seek_to(7));
  EXPECT_FALSE(c.read_u8());
  EXPECT_TRUE(c.seek_to(0));
  EXPECT_FALSE(c.take_bytes(~std::uint64_t{0}));
  // A count of 1 element of 2 bytes needs 2 bytes after the count.
  EXPECT_TRUE(c.seek_to(0));
  // The count read is 0x04030201, or 67,305,985. At 2 bytes each that needs 134,611,970 bytes, and
  // 2 remain. With an element size of 0, as below, the count is returned as read.
  EXPECT_EQ(c.read_count(2).error(), kManifestCorrupt);
  EXPECT_TRUE(c.seek_to(0));
  EXPECT_EQ(c.read_count(0).value(), 0x04030201u);
}

TEST(SafeManifestPath, AcceptsPlainRelativeNamesOnly) {
  struct Case {
    std::string_view name;
    bool safe;
  };
  using namespace std::string_view_literals;
  // Both separators split a name, and a piece may not be empty, . or .., while .b and ..a are
  // ordinary. The folder .installer is reserved in any case, but only as the first piece, so
  // Tessel/.installer/x passes. The name with a zero byte needs the sv suffix: as a plain literal
  // it would end at the zero and be tested as "a", which is accepted.
  const Case cases[] = {
      {"Tessel/Binaries/Win64/Tessel.exe", true},
      {"Tessel\\Content\\a.pak", true},
      {".b/..a/c", true},
      {"a", true},
      {"", false},
      {"/abs", false},
      {"\\abs", false},
      {"C:/x", false},
      {"a//b", false},
      {"a/", false},
      {"a/./b", false},
      {"a/../b", false},
      {"..", false},
      {".", false},
      {"a\\..\\b", false},
      {"a\nb", false},
      {"a\x01"
       "b",
       false},
      {"a\x7F", false},
      {"a\0b"sv, false},
      {".installer/state.json", false},
      {".INSTALLER\\chunks.done", false},
      {".installer", false},
      {"Tessel/.installer/x", true},
      {".installers/x", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_safe_manifest_path(c.name), c.safe) << c.name;
}

TEST(GameManifest, DuplicateNamesAreFoundIgnoringCaseAndSeparators) {
  struct Case {
    std::vector<std::string> names;
    bool duplicate;
  };
  // In the fourth case the pair stands at places 0 and 2 with a longer name between, so comparing
  // neighbours as listed would miss it. a.pak and a_pak differ in a character that is not folded.
  const Case cases[] = {
      {{"Tessel/a.pak", "Tessel/b.pak"}, false},
      {{"Tessel/a.pak", "Tessel/a.pak"}, true},
      {{"Tessel/a.pak", "TESSEL\\A.PAK"}, true},
      {{"Tessel/a.pak", "Tessel/a.pak.bak", "tessel/A.pak"}, true},
      {{"Tessel/a.pak", "Tessel/a_pak"}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    GameManifest m;
    for (const auto& name : c.names) {
      ManifestFile file;
      file.name = name;
      m.files.push_back(std::move(file));
    }
    EXPECT_EQ(has_duplicate_file_name(m), c.duplicate) << ::testing::PrintToString(c.names);
  }
  // The reader itself accepts such a manifest: the built-in file list keeps the later file.
  const auto out = t::write_game_build(small_spec(), {}, {.flaw = t::ManifestFlaw::duplicate_name});
  const auto m = read_game_manifest(out.manifest, std::nullopt);
  ASSERT_TRUE(m) << m.error();
  EXPECT_TRUE(has_duplicate_file_name(*m));
}

TEST(BuiltinFileList, KeysProjectAndEngineFilesWithTheirFolders) {
  t::ManifestModel model = sample().model;
  // Two names that differ only in case and separator: the later file wins.
  model.files[3].name = "TESSEL\\Binaries\\Win64\\quellmark-win64-SHIPPING.EXE";
  // One flipped bit makes this digest differ from that of the file it now shares a name with, so
  // the entry found below shows which of the two was kept.
  model.files[3].sha1[0] ^= 1;
  const auto file = t::encode_manifest(model);
  const auto digest = t::writer_hex(t::writer_sha1(file));
  auto list = parse_builtin_file_list(file, digest);
  ASSERT_TRUE(list) << list.error();
  const auto& entry = list->files.at("tessel/binaries/win64/quellmark-win64-shipping.exe");
  EXPECT_EQ(entry.path, "TESSEL/Binaries/Win64/quellmark-win64-SHIPPING.EXE");
  EXPECT_EQ(entry.sha1, model.files[3].sha1);
  EXPECT_EQ(list->files.count("launcher/readme.txt"), 0u);
  EXPECT_EQ(list->files.count("manifest_nonufsfiles_win64.txt"), 0u);
  EXPECT_TRUE(list->files.count("engine/content/slate/cursorcopy.png"));
  // Each folder above a listed file is entered, not just the direct parent: a file in
  // tessel/binaries/win64 yields tessel, tessel/binaries and tessel/binaries/win64.
  for (const char* folder : {"tessel", "tessel/binaries", "tessel/binaries/win64", "engine",
                             "engine/content/slate", "tessel/content/movies"}) {
    EXPECT_TRUE(list->folders.count(folder)) << folder;
  }
  EXPECT_FALSE(list->folders.count("launcher"));
  EXPECT_EQ(parse_builtin_file_list(file, std::string(40, '0')).error(), kManifestIntegrity);
}

}  // namespace
}  // namespace ql::install
