/*
 * Checks the cache that remembers which game files were already verified, from its JSON text up to
 * saving from several threads. Parsing, writing and folder keys are tested as plain functions. The
 * file tests point LOCALAPPDATA at a temporary folder, then record and match stamps through an
 * InstallState and read the saved file back. A match needs the same manifest digest, folder, file
 * and stamp, and a stored file that cannot be used counts as empty until the next save replaces
 * it.
 */
#include "install/verified_cache.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "install/install_state.hpp"
#include "testing/support/temp_dir.hpp"

namespace ql::install {
namespace {
namespace fs = std::filesystem;

constexpr char kDigest[] = "3d37d4f89ee8fc1326421f589727c4661cc4290e";
// The same digest in capitals, for the check that letter case does not matter.
constexpr char kDigestUpper[] = "3D37D4F89EE8FC1326421F589727C4661CC4290E";
constexpr char kOtherDigest[] = "0000000000000000000000000000000000000000";
// Above the largest signed 64-bit value, so passing it through a signed integer or a double would
// not keep it exact.
constexpr std::uint64_t kNear2To63 = (1ULL << 63) + 12345;

// Gives each test its own data folder and a new InstallState, so nothing cached in memory carries
// over. The variable belongs to the whole process and must be set before the first cache call.
class VerifiedCacheFile : public ::testing::Test {
 protected:
  void SetUp() override { setenv("LOCALAPPDATA", local_.path().c_str(), 1); }
  void TearDown() override { unsetenv("LOCALAPPDATA"); }
  fs::path file() const { return local_ / "Velmora/verified-game-files.json"; }
  void put(const std::string& text) {
    fs::create_directories(file().parent_path());
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // cache reads it.
    std::ofstream(file(), std::ios::binary) << text;
  }
  std::string text() const {
    std::ifstream in(file(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  ql::testing::TempDir local_;
  InstallState state_;
};

TEST(VerifiedCacheJson, ReadsTheStrictForm) {
  // Unknown members, trailing white space and the largest unsigned 64-bit number are all accepted.
  const std::string good =
      R"({"manifest":"abc","installs":{"c:\\games\\q":{"tessel/a.pak":{"size":1,"created":18446744073709551615,"written":3,"extra":true}}},"other":1})"
      "\n ";
  auto c = read_verified_cache(good);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->manifest, "abc");
  EXPECT_EQ(c->installs.at("c:\\games\\q").at("tessel/a.pak"),
            (FileStamp{1, 18446744073709551615ULL, 3}));

  // Each text fails as a whole; no part of it is kept. Repeating a member that the reader uses is
  // refused even when both values are equal. The number 18446744073709551616 is one more than 64
  // bits can hold. The last two have a byte that is not UTF-8 and a byte order mark in front.
  const char* unusable[] = {
      "",
      "not json",
      R"({"manifest":"abc","installs":{})",
      R"({"manifest":"abc"})",
      R"({"installs":{}})",
      R"({"manifest":"abc","manifest":"abc","installs":{}})",
      R"({"manifest":"abc","installs":{},"installs":{}})",
      R"({"manifest":"abc","installs":{"f":{"k":{"size":1,"created":2}}}})",
      R"({"manifest":"abc","installs":{"f":{"k":{"size":-1,"created":2,"written":3}}}})",
      R"({"manifest":"abc","installs":{"f":{"k":{"size":1.5,"created":2,"written":3}}}})",
      R"({"manifest":"abc","installs":{"f":{"k":{"size":"1","created":2,"written":3}}}})",
      R"({"manifest":"abc","installs":{"f":{"k":{"size":1,"size":1,"created":2,"written":3}}}})",
      R"({"manifest":"abc","installs":{"f":{"k":{"size":18446744073709551616,"created":2,"written":3}}}})",
      R"({"manifest":"abc","installs":{}} x)",
      R"({"manifest":1,"installs":{}})",
      "{\"manifest\":\"a\xff\",\"installs\":{}}",
      "\xEF\xBB\xBF{\"manifest\":\"abc\",\"installs\":{}}",
  };
  for (const char* t : unusable) EXPECT_FALSE(read_verified_cache(t)) << t;

  // Repeated names inside the two maps keep the last value.
  auto repeated = read_verified_cache(
      R"({"manifest":"m","installs":{"f":{"k":{"size":1,"created":1,"written":1},"k":{"size":2,"created":2,"written":2}}}})");
  ASSERT_TRUE(repeated);
  // The first entry for the file had size 1, so 2 shows that the later one replaced it.
  EXPECT_EQ(repeated->installs.at("f").at("k").size, 2u);

  // A repeated member that the reader ignores leaves the file usable, at every level.
  const char* ignored_repeats[] = {
      R"({"x":1,"manifest":"m","x":2,"installs":{"f":{"k":{"size":5,"created":1,"written":1}}}})",
      R"({"manifest":"m","installs":{"f":{"k":{"x":1,"size":5,"x":[],"created":1,"written":1}}}})",
      R"({"manifest":"m","x":{"a":{"b":{"c":1,"c":2}}},"installs":{"f":{"k":{"size":5,"created":1,"written":1}}}})",
  };
  for (const char* t : ignored_repeats) {
    auto c = read_verified_cache(t);
    ASSERT_TRUE(c) << t;
    // Reading the stamp as well shows that the ignored members did not disturb the values around
    // them.
    EXPECT_EQ(c->installs.at("f").at("k").size, 5u) << t;
  }
}

TEST(VerifiedCacheJson, WritesCompactlyAndRoundTripsLargeTimes) {
  VerifiedCache c{"m", {{"f", {{"k", FileStamp{kNear2To63, kNear2To63 + 1, 7}}}}}};
  const auto text = write_verified_cache(c);
  EXPECT_EQ(
      text,
      R"({"manifest":"m","installs":{"f":{"k":{"size":9223372036854788153,"created":9223372036854788154,"written":7}}}})");
  // Comparing the text alone would not show that the reader keeps these large values exact, so
  // they are read back too.
  auto back = read_verified_cache(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->installs.at("f").at("k"), c.installs.at("f").at("k"));
}

TEST(VerifiedCacheKeys, FolderKeyLowersAsciiOnly) {
  // The two bytes form one accented capital in UTF-8 and stay as they are, and so does the final
  // slash.
  EXPECT_EQ(verified_folder_key("/Games/QUELL\xC3\x89/"), "/games/quell\xC3\x89/");
  // A byte that is not valid UTF-8 becomes the replacement character U+FFFD, which leaves a key
  // that can be stored as JSON.
  EXPECT_EQ(verified_folder_key("/games/a\xff"), "/games/a\xEF\xBF\xBD");
}

TEST_F(VerifiedCacheFile, RecordsSavesAndMatchesExactStamps) {
  const FileStamp stamp{10, 20, 30};
  // The file name is stored in lower case with forward slashes, so the lookup below finds it in
  // that form.
  record_verified_files(state_, kDigest, "/Games/Q", {{"Tessel\\Binaries\\Win64\\A.DLL", stamp}});
  EXPECT_TRUE(
      verified_stamp_matches(state_, kDigest, "/games/q", "tessel/binaries/win64/a.dll", stamp));
  // Folder keys are only lowered; their separators are not converted, so this spelling is another
  // folder.
  EXPECT_FALSE(
      verified_stamp_matches(state_, kDigest, "\\games\\q", "tessel/binaries/win64/a.dll", stamp));
  // Each stamp differs by one in a single field, so all three fields must take part in the
  // comparison.
  for (const FileStamp& other :
       {FileStamp{11, 20, 30}, FileStamp{10, 21, 30}, FileStamp{10, 20, 31}}) {
    EXPECT_FALSE(
        verified_stamp_matches(state_, kDigest, "/games/q", "tessel/binaries/win64/a.dll", other));
  }
  auto saved = read_verified_cache(text());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->manifest, kDigest);
  EXPECT_EQ(saved->installs.at("/games/q").at("tessel/binaries/win64/a.dll"), stamp);
  // A finished save leaves no file with the added .new ending beside the real one.
  EXPECT_FALSE(fs::exists(fs::path(file()).concat(".new")));
  // An empty list still creates the folder's map and saves.
  record_verified_files(state_, kDigest, "/Other", {});
  EXPECT_TRUE(read_verified_cache(text())->installs.contains("/other"));
}

TEST_F(VerifiedCacheFile, UsesAFileOfTheSameDigestInAnyLetterCase) {
  put(std::string(R"({"manifest":")") + kDigestUpper +
      R"(","installs":{"/g":{"tessel/a":{"size":1,"created":2,"written":3}}}})");
  EXPECT_TRUE(verified_stamp_matches(state_, kDigest, "/g", "tessel/a", FileStamp{1, 2, 3}));
  // The new entry must join the one loaded from disk, which gives the two entries counted below.
  record_verified_files(state_, kDigest, "/g", {{"Engine/b", FileStamp{4, 5, 6}}});
  auto saved = read_verified_cache(text());
  EXPECT_EQ(saved->manifest, kDigestUpper);  // kept as stored
  EXPECT_EQ(saved->installs.at("/g").size(), 2u);
}

struct IgnoredFile {
  const char* label;
  std::string text;
};

// Adds the broken or foreign file texts as parameters to the fixture that prepares the data
// folder.
class VerifiedCacheIgnored : public VerifiedCacheFile,
                             public ::testing::WithParamInterface<IgnoredFile> {};

TEST_P(VerifiedCacheIgnored, StartsEmptyAndIsReplacedAtTheNextSave) {
  put(GetParam().text);
  // Some of the texts hold exactly this stamp, so for them the mismatch can only come from the
  // file being ignored.
  EXPECT_FALSE(verified_stamp_matches(state_, kDigest, "/g", "tessel/a", FileStamp{1, 2, 3}));
  EXPECT_EQ(text(), GetParam().text);  // left as it is until a save
  record_verified_files(state_, kDigest, "/g", {{"tessel/b", FileStamp{4, 5, 6}}});
  auto saved = read_verified_cache(text());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->manifest, kDigest);
  EXPECT_EQ(saved->installs.size(), 1u);
  // A single entry means the new one alone: had the old tessel/a been merged, there would be two.
  EXPECT_EQ(saved->installs.at("/g").size(), 1u);
}

// A complete entry for the cases where only the digest is wrong; the others write out their own
// defective text.
const std::string kStamp = R"({"tessel/a":{"size":1,"created":2,"written":3}})";
INSTANTIATE_TEST_SUITE_P(
    Load, VerifiedCacheIgnored,
    ::testing::Values(
        IgnoredFile{"other_digest", std::string(R"({"manifest":")") + kOtherDigest +
                                        R"(","installs":{"/g":)" + kStamp + "}}"},
        IgnoredFile{"cut_off", std::string(R"({"manifest":")") + kDigest +
                                   R"(","installs":{"/g":{"tessel/a":{"si)"},
        IgnoredFile{"negative",
                    std::string(R"({"manifest":")") + kDigest +
                        R"(","installs":{"/g":{"tessel/a":{"size":-1,"created":2,"written":3}}}})"},
        IgnoredFile{"no_written",
                    std::string(R"({"manifest":")") + kDigest +
                        R"(","installs":{"/g":{"tessel/a":{"size":1,"created":2}}}})"},
        IgnoredFile{"short_digest",
                    std::string(R"({"manifest":"3d37","installs":{"/g":)") + kStamp + "}}"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(VerifiedCacheFile, ConcurrentSavesLeaveACompleteLatestFile) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 50; ++i) {
        // Thread and step numbers make every name different, from f0_0 to f3_49, so no record
        // replaces another.
        record_verified_files(state_, kDigest, "/g",
                              {{"f" + std::to_string(t) + "_" + std::to_string(i),
                                FileStamp{static_cast<std::uint64_t>(i), 1, 2}}});
      }
    });
  }
  for (auto& t : threads) t.join();
  auto saved = read_verified_cache(text());
  ASSERT_TRUE(saved) << text();
  // Four threads with 50 records each make 200. If an older state had been written after a newer
  // one, the file would hold fewer.
  EXPECT_EQ(saved->installs.at("/g").size(), 200u);
}

TEST(VerifiedCacheMemoryOnly, WorksWithoutALocalDataFolder) {
  // All three variables have to go for the path to be empty. This test does not use the fixture,
  // whose setup would set the first one again.
  unsetenv("LOCALAPPDATA");
  unsetenv("XDG_DATA_HOME");
  unsetenv("HOME");
  EXPECT_FALSE(verified_cache_path());
  InstallState state;
  record_verified_files(state, kDigest, "/g", {{"tessel/a", FileStamp{1, 2, 3}}});
  // With nowhere to save, the match can only come from the state object, so recording must still
  // work in memory.
  EXPECT_TRUE(verified_stamp_matches(state, kDigest, "/g", "tessel/a", FileStamp{1, 2, 3}));
}

}  // namespace
}  // namespace ql::install
