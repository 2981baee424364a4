/*
 * Checks what file_facts reports for files, folders, links and missing names, then the conversion
 * between Unix time and 100 ns ticks counted from 1601. Facts are compared as whole values: equal
 * for the same unchanged file, different in file_index for two files on one volume.
 * Links::described looks at the link itself and Links::followed at its target.
 */
#include "platform/file_facts.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "testing/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using ql::platform::file_facts;
using ql::platform::Links;

void write(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(FileFacts, TellKindStampAndIdentity) {
  ql::testing::TempDir dir;
  write(dir / "a", "hello");
  // The same content as "a", so the identity cannot be derived from what a file holds.
  write(dir / "b", "hello");
  fs::create_directory(dir / "folder");

  const auto a = file_facts(dir / "a", Links::described);
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_TRUE(a->is_regular);
  EXPECT_FALSE(a->is_dir || a->is_link);
  EXPECT_EQ(a->stamp.size, 5u);
  EXPECT_NE(a->stamp.written, 0u);
  const auto again = file_facts(dir / "a", Links::described);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *a) << "unchanged: equal facts";

  const auto b = file_facts(dir / "b", Links::described);
  ASSERT_TRUE(b);
  EXPECT_EQ(a->volume, b->volume);
  EXPECT_NE(a->file_index, b->file_index) << "two files, two identities";

  const auto folder = file_facts(dir / "folder", Links::described);
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->is_dir);
  EXPECT_FALSE(folder->is_regular || folder->is_link);

  EXPECT_FALSE(file_facts(dir / "missing", Links::followed));
}

TEST(FileFacts, DescribeALinkOrFollowIt) {
  ql::testing::TempDir dir;
  write(dir / "target", "12345678");
  std::error_code ec;
  fs::create_symlink(dir / "target", dir / "link", ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  const auto own = file_facts(dir / "link", Links::described);
  const auto followed = file_facts(dir / "link", Links::followed);
  ASSERT_TRUE(own && followed);
  EXPECT_TRUE(own->is_link);
  EXPECT_FALSE(own->is_regular);
  EXPECT_TRUE(followed->is_regular);
  EXPECT_EQ(followed->stamp.size, 8u);
  const auto target = file_facts(dir / "target", Links::described);
  ASSERT_TRUE(target);
  // Following the link gives the target's whole facts, identity included, not just its kind and
  // size.
  EXPECT_EQ(*followed, *target);
}

TEST(FileTime, ConvertsBothWays) {
  using namespace std::chrono;
  // 1601-01-01, the Unix epoch and a moment with 100 ns digits.
  EXPECT_EQ(ql::platform::to_filetime(-11'644'473'600, 0), 0u);
  // One second too early would be negative; the unsigned result stays at 0 instead of wrapping to
  // a huge value.
  EXPECT_EQ(ql::platform::to_filetime(-11'644'473'601, 0), 0u) << "before 1601";
  EXPECT_EQ(ql::platform::to_filetime(0, 0), 116'444'736'000'000'000u);
  // 123,456,789 ns are 1,234,567 whole ticks; the last 89 ns are dropped, so the way back gives
  // 123,456,700.
  const std::uint64_t moment = ql::platform::to_filetime(1'765'700'000, 123'456'789);
  EXPECT_EQ(moment, 134'101'736'001'234'567u);
  EXPECT_EQ(ql::platform::from_filetime(moment),
            sys_time<nanoseconds>(seconds(1'765'700'000) + nanoseconds(123'456'700)));
  // The nanoseconds count forward from the second even before 1970: -1 s and 500 ns is 5 ticks
  // after -1 s.
  EXPECT_EQ(ql::platform::from_filetime(ql::platform::to_filetime(-1, 500)),
            sys_seconds(seconds(-1)) + ql::platform::FiletimeTicks(5))
      << "before 1970, to the 100 ns";
  EXPECT_EQ(ql::platform::from_filetime(0), sys_days(1601y / January / 1));
}

}  // namespace
