#include "platform/atomic_file.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "testing/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using ql::platform::replace_file;

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_text(const fs::path& file, std::string_view text) {
  std::ofstream(file, std::ios::binary) << text;
}

TEST(ReplaceFile, WritesNewAndReplacesOldContentLeavingNoTemporaryFile) {
  ql::testing::TempDir dir;
  const auto target = dir / "state.json";
  struct Case {
    const char* before;  // null: no file yet
    std::string content;
  };
  const Case cases[] = {{nullptr, "{\"a\":1}"},
                        {"old old old old old", "new"},
                        {"x", ""},
                        {"", std::string(200000, 'z')}};
  for (const auto& c : cases) {
    fs::remove(target);
    if (c.before) write_text(target, c.before);
    ASSERT_TRUE(replace_file(target, c.content, ".new").has_value());
    EXPECT_EQ(read_text(target), c.content);
    EXPECT_FALSE(fs::exists(dir / "state.json.new"));
  }
}

TEST(ReplaceFile, ALeftoverTemporaryFileIsReplacedNotAppendedTo) {
  ql::testing::TempDir dir;
  write_text(dir / "cache.json.tmp", "half-written leftover of an earlier crash");
  ASSERT_TRUE(replace_file(dir / "cache.json", "fresh").has_value());
  EXPECT_EQ(read_text(dir / "cache.json"), "fresh");
  EXPECT_FALSE(fs::exists(dir / "cache.json.tmp"));
}

TEST(ReplaceFile, AFailedWriteKeepsTheOldContent) {
  ql::testing::TempDir dir;
  // The target's name is taken by a folder: the rename fails after the temporary file is
  // written, and the temporary file is cleaned up.
  fs::create_directory(dir / "taken");
  fs::create_directory(dir / "taken" / "inside");
  EXPECT_FALSE(replace_file(dir / "taken", "new").has_value());
  EXPECT_TRUE(fs::is_directory(dir / "taken" / "inside"));
  EXPECT_FALSE(fs::exists(dir / "taken.tmp"));

  // Something that cannot be removed stands at the temporary file's name.
  std::ofstream(dir / "list.json", std::ios::binary) << "old";
  fs::create_directories(dir / "list.json.tmp" / "blocker");
  EXPECT_FALSE(replace_file(dir / "list.json", "new").has_value());
  EXPECT_EQ(read_text(dir / "list.json"), "old");

  // The folder does not exist: nothing is written anywhere.
  EXPECT_FALSE(replace_file(dir / "missing" / "file", "new").has_value());
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(ReplaceFile, ALinkAtTheTargetIsReplacedNotWrittenThrough) {
  ql::testing::TempDir dir;
  write_text(dir / "elsewhere", "must stay");
  std::error_code ec;
  fs::create_symlink(dir / "elsewhere", dir / "settings.json", ec);
  if (!ec) fs::create_symlink(dir / "elsewhere", dir / "settings.json.tmp", ec);
  // Windows lets only some users make links, and wine makes none.
  if (ec || !fs::is_symlink(fs::symlink_status(dir / "settings.json", ec)))
    GTEST_SKIP() << "no symbolic links here";
  ASSERT_TRUE(replace_file(dir / "settings.json", "mine").has_value());
  EXPECT_FALSE(fs::is_symlink(dir / "settings.json"));
  EXPECT_EQ(read_text(dir / "settings.json"), "mine");
  EXPECT_EQ(read_text(dir / "elsewhere"), "must stay");
}

}  // namespace
