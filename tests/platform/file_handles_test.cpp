// The portable file and folder handles: what is reached below an open folder never goes through
// a link, a lock goes with the handle that took it, and a handle closes what it holds when it
// is dropped.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/file.hpp"
#include "platform/folder.hpp"
#include "testing/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using ql::platform::File;
using ql::platform::Folder;

std::string handles_test_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void handles_test_write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class FileHandles : public ::testing::Test {
 protected:
  ql::testing::TempDir dir;
  fs::path inside = dir / "inside";
  fs::path outside = dir / "outside";

  FileHandles() {
    fs::create_directories(inside);
    fs::create_directories(outside);
    handles_test_write(outside / "secret.txt", "outside");
    fs::create_symlink(outside / "secret.txt", inside / "file-link");
    fs::create_symlink(outside, inside / "folder-link");
  }

  Folder open_inside() {
    auto folder = Folder::open(inside);
    EXPECT_TRUE(folder.has_value());
    return folder ? std::move(*folder) : Folder();
  }
};

TEST_F(FileHandles, EntriesBelowAFolderAreNeverReachedThroughALink) {
  const Folder folder = open_inside();
  auto read = folder.open_read("file-link");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().code, ELOOP);
  auto write = folder.open_file("file-link", {.create = true, .truncate = true});
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().code, ELOOP);
  EXPECT_FALSE(folder.open_folder("folder-link"));
  EXPECT_TRUE(folder.entry_facts("file-link")->is_link);

  // Replacing or removing a link's name touches the link, never what it leads to.
  ASSERT_TRUE(folder.replace_file("file-link", "new", ".tmp"));
  EXPECT_EQ(handles_test_text(inside / "file-link"), "new");
  EXPECT_FALSE(fs::is_symlink(inside / "file-link"));
  ASSERT_TRUE(folder.remove_tree("folder-link"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(inside / "folder-link")));
  EXPECT_EQ(handles_test_text(outside / "secret.txt"), "outside");

  // The same for whole paths: a link anywhere on the way stops the open.
  EXPECT_FALSE(File::open_read_no_follow(inside / "missing"));
  fs::create_symlink(outside, inside / "again");
  auto through = File::open_read_without_links(inside / "again" / "secret.txt");
  ASSERT_FALSE(through);
  EXPECT_EQ(through.error().where, ql::platform::PathPart::folder);
}

TEST_F(FileHandles, ALockGoesWithTheHandleThatTookIt) {
  const Folder folder = open_inside();
  auto first = folder.open_file("lock", {.create = true});
  auto second = folder.open_file("lock", {.create = true});
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->try_lock(), true);
  EXPECT_EQ(second->try_lock(), false);
  *first = File();  // closed: its lock ends with it
  EXPECT_FALSE(*first);
  EXPECT_EQ(second->try_lock(), true);
}

TEST_F(FileHandles, WritesReservesAndReadsThroughTheHandles) {
  const Folder folder = open_inside();
  {
    auto file = folder.open_file("data", {.create = true});
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->reserve(8));
    ASSERT_TRUE(file->write_all_at("end", 5));
    ASSERT_TRUE(file->write_all("ab"));
    ASSERT_TRUE(file->flush());
    EXPECT_EQ(file->facts()->stamp.size, 8u);
  }
  EXPECT_EQ(handles_test_text(inside / "data"), std::string("ab\0\0\0end", 8));

  auto read = folder.open_read("data");
  ASSERT_TRUE(read);
  auto too_long = read->read_to_end(4);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().code, EFBIG);

  // A moved handle holds the file; the one it left holds nothing.
  auto copy = File::create_new_no_follow(inside / "copy");
  ASSERT_TRUE(copy);
  auto source = File::open_read_no_follow(inside / "data");
  ASSERT_TRUE(source);
  File moved = std::move(*source);
  EXPECT_FALSE(*source);
  ASSERT_TRUE(moved.copy_rest_to(*copy));
  EXPECT_EQ(handles_test_text(inside / "copy"), std::string("ab\0\0\0end", 8));
  EXPECT_FALSE(File::create_new_no_follow(inside / "copy"));
}

}  // namespace
