// The resume files: which state.json texts are accepted, how chunks.done is read, and that
// both round-trip through a real game folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "install/download/install_state.hpp"
#include "testing/support/temp_dir.hpp"

namespace ql::install {
namespace {

// Every accepted state must name this digest, compared without regard to letter case; the cases
// with another digest spell out their whole text instead of using state_text.
constexpr char kDigest[] = "0123456789abcdef0123456789abcdef01234567";
// With five files, the valid pending indexes run from 0 to 4.
constexpr std::size_t kFiles = 5;

// One text for the parser and the expected outcome; pending and round are compared only when valid
// is true, so rejected cases leave them at their defaults.
struct StateCase {
  const char* name;
  std::string text;
  bool valid;
  std::vector<std::uint64_t> pending = {};
  std::uint32_t round = 0;
};

// Puts the matching digest in front and closes the object; the body goes in unchecked, so a case
// can pass duplicate keys or wrong types and be rejected for that reason alone.
std::string state_text(std::string_view body) {
  return std::string("{\"manifest_sha1\":\"") + kDigest + "\"," + std::string(body) + "}";
}

class StateParseTest : public ::testing::TestWithParam<StateCase> {};

TEST_P(StateParseTest, AcceptsOnlyValidStatesOfThisManifest) {
  const auto& c = GetParam();
  const auto state = parse_install_state(c.text, kDigest, kFiles);
  // This has to be an ASSERT: on a mismatch the test stops here and never dereferences an empty
  // state below.
  ASSERT_EQ(state.has_value(), c.valid) << c.text;
  if (c.valid) {
    EXPECT_EQ(state->pending, c.pending);
    EXPECT_EQ(state->round, c.round);
  }
}

// Several cases sit just past a limit: index 5 is the first one outside five files, 4294967296 is
// one more than a 32-bit round can hold, and the 41-digit digest begins with the right 40 digits,
// so comparing a prefix would wrongly accept it. A key the parser ignores may repeat, but a
// repeated round is an error. Whitespace after the object is fine, any other text is not.
INSTANTIATE_TEST_SUITE_P(
    Cases, StateParseTest,
    ::testing::Values(
        StateCase{"plain", state_text(R"("pending":[0,4,2],"round":1)"), true, {0, 4, 2}, 1},
        StateCase{"other_keys_ignored_whitespace_after",
                  state_text(R"("x":null,"pending":[],"round":3)") + " \n\t",
                  true,
                  {},
                  3},
        StateCase{
            "digest_case_ignored",
            R"({"manifest_sha1":"0123456789ABCDEF0123456789ABCDEF01234567","pending":[1],"round":0})",
            true,
            {1},
            0},
        StateCase{
            "other_manifest",
            R"({"manifest_sha1":"1123456789abcdef0123456789abcdef01234567","pending":[],"round":0})",
            false},
        StateCase{
            "digest_too_long",
            R"({"manifest_sha1":"0123456789abcdef0123456789abcdef012345670","pending":[],"round":0})",
            false},
        StateCase{"index_past_file_count", state_text(R"("pending":[5],"round":0)"), false},
        StateCase{"negative_index", state_text(R"("pending":[-1],"round":0)"), false},
        StateCase{"fractional_index", state_text(R"("pending":[1.0],"round":0)"), false},
        StateCase{"round_beyond_u32", state_text(R"("pending":[],"round":4294967296)"), false},
        StateCase{"round_negative", state_text(R"("pending":[],"round":-1)"), false},
        StateCase{"round_missing", state_text(R"("pending":[])"), false},
        StateCase{"duplicate_key", state_text(R"("pending":[],"round":0,"round":1)"), false},
        StateCase{"repeated_ignored_key",
                  state_text(R"("x":1,"pending":[2],"x":2,"round":0)"),
                  true,
                  {2},
                  0},
        StateCase{"byte_order_mark", "\xEF\xBB\xBF" + state_text(R"("pending":[],"round":0)"),
                  false},
        StateCase{"pending_not_array", state_text(R"("pending":{},"round":0)"), false},
        StateCase{"trailing_text", state_text(R"("pending":[],"round":0)") + "x", false},
        StateCase{"not_json", "{manifest_sha1", false}, StateCase{"not_object", "[]", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StateFileTest, WritesCompactInKeyOrderAndReadsBack) {
  testing::TempDir dir;
  auto folder = GameFolder::open(dir.path(), true);
  ASSERT_TRUE(folder);
  ASSERT_TRUE(folder->make_folders(kInstallerFolder, true));
  // The indexes are deliberately not ascending, so the checks below also show that the order of
  // pending survives writing and reading.
  const ResumeState state{kDigest, {3, 1}, 2};
  ASSERT_TRUE(write_install_state(*folder, state));
  std::ifstream in(dir / ".installer/state.json");
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, state_text(R"("pending":[3,1],"round":2)"));
  // No temporary file may be left beside state.json once the write has succeeded.
  EXPECT_FALSE(std::filesystem::exists(dir / ".installer/state.json.tmp"));
  EXPECT_EQ(read_install_state(*folder, kDigest, kFiles), state);
  // The same file is refused when the game has fewer files: index 3 needs at least four.
  EXPECT_EQ(read_install_state(*folder, kDigest, 3), std::nullopt) << "index 3 of 3 files";
}

TEST(ChunksDoneTest, ReadsCompleteRecordsBelowTheChunkCount) {
  testing::TempDir dir;
  auto folder = GameFolder::open(dir.path(), true);
  ASSERT_TRUE(folder);
  ASSERT_TRUE(folder->make_folders(kInstallerFolder, true));
  ASSERT_TRUE(reset_chunks_done(*folder));
  // An emptied log reads as no chunk done, with one entry for each of the four chunks.
  EXPECT_EQ(read_chunks_done(*folder, 4), std::vector<bool>(4, false));
  {
    // The inner scope destroys the log before the test appends to the same file itself. With a
    // batch size of 0, the records are expected on disk without a call to flush().
    auto log = ChunksDoneLog::open(
        *folder, [] { return std::expected<void, std::string>(); }, 0);
    ASSERT_TRUE(log);
    // Index 2 comes twice and 9 lies beyond the four chunks read back; the repeat is harmless and
    // 9 is left out, so only 0 and 2 are set.
    for (const std::uint32_t index : {2u, 9u, 2u, 0u}) ASSERT_TRUE(log->append(index, 1));
  }
  // Two stray bytes after the records: an incomplete record is ignored.
  std::ofstream(dir / ".installer/chunks.done", std::ios::app | std::ios::binary) << "\x01\x00";
  EXPECT_EQ(read_chunks_done(*folder, 4), (std::vector<bool>{true, false, true, false}));

  // Two little-endian 32-bit records, 1 and 7, followed by half a record. A count of 8 keeps both,
  // while a count of 7 drops index 7 because it equals the count.
  const unsigned char ten[] = {1, 0, 0, 0, 7, 0, 0, 0, 3, 0};
  EXPECT_EQ(parse_chunks_done(ten, 8), (std::vector<std::uint32_t>{1, 7}));
  EXPECT_EQ(parse_chunks_done(ten, 7), (std::vector<std::uint32_t>{1}));

  ASSERT_TRUE(reset_chunks_done(*folder));
  EXPECT_EQ(std::filesystem::file_size(dir / ".installer/chunks.done"), 0u);
}

// A chunk is recorded only after the flush that puts its bytes on disk has succeeded: records
// wait for a batch, a failed flush records nothing, and each flush runs before its records are
// written.
TEST(ChunksDoneTest, RecordsAChunkOnlyAfterAFlushSucceeded) {
  testing::TempDir dir;
  auto folder = GameFolder::open(dir.path(), true);
  ASSERT_TRUE(folder);
  ASSERT_TRUE(folder->make_folders(kInstallerFolder, true));
  ASSERT_TRUE(reset_chunks_done(*folder));
  // Counts the records on disk at four bytes each; the file must exist already, which the reset
  // above ensures.
  const auto records = [&] {
    return std::filesystem::file_size(dir / ".installer/chunks.done") / 4;
  };
  bool fail = false;
  // Holds the number of records on disk at the start of each flush, which is how the test proves
  // that the flush comes before its own records.
  std::vector<std::uintmax_t> records_at_flush;
  auto log = ChunksDoneLog::open(
      *folder,
      [&]() -> std::expected<void, std::string> {
        records_at_flush.push_back(records());
        if (fail) return std::unexpected(std::string("flush failed"));
        return {};
      },
      100);
  ASSERT_TRUE(log);

  ASSERT_TRUE(log->append(0, 60));
  EXPECT_EQ(records(), 0u);  // 60 of 100 bytes wait: no flush yet
  // The waiting bytes reach 120, past the batch of 100, so this append flushes and then writes
  // both records; the flush itself still saw none.
  ASSERT_TRUE(log->append(1, 60));
  EXPECT_EQ(records(), 2u);
  EXPECT_EQ(records_at_flush, std::vector<std::uintmax_t>{0});

  fail = true;
  // Ten bytes stay below the batch size, so the append succeeds and the failure shows only in the
  // explicit flush.
  ASSERT_TRUE(log->append(2, 10));
  EXPECT_FALSE(log->flush());
  EXPECT_EQ(records(), 2u);
  EXPECT_EQ(read_chunks_done(*folder, 4), (std::vector<bool>{true, true, false, false}));

  fail = false;
  ASSERT_TRUE(log->append(3, 10));
  ASSERT_TRUE(log->flush());
  // Chunk 2 stays unset even though this flush succeeded: a record whose flush failed is dropped,
  // not retried with the next batch.
  EXPECT_EQ(read_chunks_done(*folder, 4), (std::vector<bool>{true, true, false, true}));
  // The failed flush and the one after it both saw two records, so nothing was written in between.
  EXPECT_EQ(records_at_flush, (std::vector<std::uintmax_t>{0, 2, 2}));
  ASSERT_TRUE(log->flush());  // nothing waits: no flush
  EXPECT_EQ(records_at_flush.size(), 3u);
}

}  // namespace
}  // namespace ql::install
