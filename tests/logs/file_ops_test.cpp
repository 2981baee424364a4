/*
 * Deletes real directory trees in a temporary folder and checks that removal does not reach
 * through symbolic links. A separate folder with two files is set up before each test, and links
 * point at it. Those files must survive whatever is removed.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "logs/file_ops.hpp"
#include "testing/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using ql::logs::remove_tree_no_follow;
using ql::testing::TempDir;

class RemoveTree : public ::testing::Test {
 protected:
  TempDir root;
  fs::path outside = root / "outside";
  void SetUp() override {
    fs::create_directories(outside / "sub");
    std::ofstream(outside / "sub" / "keep.txt") << "keep";
    std::ofstream(outside / "file.txt") << "keep";
  }
  void expect_outside_intact() {
    EXPECT_TRUE(fs::exists(outside / "sub" / "keep.txt"));
    EXPECT_TRUE(fs::exists(outside / "file.txt"));
  }
};

TEST_F(RemoveTree, RemovesEverythingBelowAndUnlinksLinksWithoutDescending) {
  const fs::path tree = root / "tree";
  fs::create_directories(tree / "a" / "b");
  std::ofstream(tree / "a" / "b" / "f.txt") << "x";
  std::ofstream(tree / "top.txt") << "x";
  fs::create_directory_symlink(outside, tree / "a" / "dir-link");
  fs::create_symlink(outside / "file.txt", tree / "file-link");
  // A link without a target must not stop the removal.
  fs::create_symlink(root / "missing", tree / "dangling");

  ASSERT_TRUE(remove_tree_no_follow(tree).has_value());
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  expect_outside_intact();
}

TEST_F(RemoveTree, ALinkAsTheStartIsRemovedAsALink) {
  fs::create_directory_symlink(outside, root / "start-link");
  ASSERT_TRUE(remove_tree_no_follow(root / "start-link").has_value());
  // symlink_status looks at the link itself; a plain exists would follow it and miss a leftover
  // link whose target was gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "start-link")));
  expect_outside_intact();
}

TEST_F(RemoveTree, AMissingPathIsAnError) {
  const auto result = remove_tree_no_follow(root / "nothing");
  ASSERT_FALSE(result.has_value());
  // A missing start is reported with the system's code, not treated as already removed.
  EXPECT_EQ(result.error().code, ENOENT);
}

}  // namespace
