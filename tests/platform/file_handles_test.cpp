// The portable file and folder handles, one table for POSIX descriptors and Windows handles:
// what is reached below an open folder never goes through a link, a lock goes with the handle
// that took it, removals, renames and replacements act on the entries themselves, and a handle
// closes what it holds when it is dropped.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/file.hpp"
#include "platform/folder.hpp"
#include "platform/os_error.hpp"
#include "testing/support/temp_dir.hpp"
#include "under_wine.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

namespace fs = std::filesystem;
using ql::platform::File;
using ql::platform::Folder;
using ql::platform::is_os_failure;
using ql::platform::OsFailure;

std::string handles_test_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void handles_test_write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A link at `link` to `target`; false where this system does not let the test make one (Windows
// without the right to make links, wine).
bool handles_test_link(const fs::path& target, const fs::path& link) {
  std::error_code ec;
  if (fs::is_directory(target)) {
    fs::create_directory_symlink(target, link, ec);
  } else {
    fs::create_symlink(target, link, ec);
  }
  return !ec && fs::is_symlink(fs::symlink_status(link, ec));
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
  }

  Folder open_inside() {
    auto folder = Folder::open(inside);
    EXPECT_TRUE(folder.has_value());
    return folder ? std::move(*folder) : Folder();
  }
};

TEST_F(FileHandles, EntriesBelowAFolderAreNeverReachedThroughALink) {
  if (!handles_test_link(outside / "secret.txt", inside / "file-link") ||
      !handles_test_link(outside, inside / "folder-link"))
    GTEST_SKIP() << "no symbolic links here";
  const Folder folder = open_inside();
  auto read = folder.open_read("file-link");
  ASSERT_FALSE(read);
  EXPECT_TRUE(is_os_failure(read.error(), OsFailure::link)) << read.error().message();
  auto write = folder.open_file("file-link", {.create = true, .truncate = true});
  ASSERT_FALSE(write);
  EXPECT_TRUE(is_os_failure(write.error(), OsFailure::link)) << write.error().message();
  EXPECT_FALSE(folder.open_folder("folder-link"));
  EXPECT_TRUE(folder.entry_facts("file-link")->is_link);
  EXPECT_TRUE(folder.entry_facts("folder-link")->is_link);

  // Replacing or removing a link's name touches the link, never what it leads to.
  ASSERT_TRUE(folder.replace_file("file-link", "new", ".tmp"));
  EXPECT_EQ(handles_test_text(inside / "file-link"), "new");
  EXPECT_FALSE(fs::is_symlink(inside / "file-link"));
  ASSERT_TRUE(folder.remove_tree("folder-link"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(inside / "folder-link")));
  EXPECT_EQ(handles_test_text(outside / "secret.txt"), "outside");

  // The same for whole paths: a link anywhere on the way stops the open.
  EXPECT_FALSE(File::open_read_no_follow(inside / "missing"));
  ASSERT_TRUE(handles_test_link(outside / "secret.txt", inside / "leaf-link"));
  auto leaf = File::open_read_no_follow(inside / "leaf-link");
  ASSERT_FALSE(leaf);
  EXPECT_TRUE(is_os_failure(leaf.error(), OsFailure::link)) << leaf.error().message();
  EXPECT_FALSE(File::create_or_empty_no_follow(inside / "leaf-link"));
  EXPECT_EQ(handles_test_text(outside / "secret.txt"), "outside");
  ASSERT_TRUE(handles_test_link(outside, inside / "again"));
  auto through = File::open_read_without_links(inside / "again" / "secret.txt");
  ASSERT_FALSE(through);
  EXPECT_EQ(through.error().where, ql::platform::PathPart::folder);
  auto at_end = File::open_read_without_links(inside / "leaf-link");
  ASSERT_FALSE(at_end);
  EXPECT_EQ(at_end.error().where, ql::platform::PathPart::leaf);
  ASSERT_TRUE(ql::platform::remove_file(inside / "leaf-link"));
  EXPECT_EQ(handles_test_text(outside / "secret.txt"), "outside");
}

TEST_F(FileHandles, ALockGoesWithTheHandleThatTookIt) {
  const Folder folder = open_inside();
  auto first = folder.open_file("lock", {.create = true});
  auto second = folder.open_file("lock", {.create = true});
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->try_lock(), true);
  EXPECT_EQ(second->try_lock(), false);
  // The lock keeps other lockers out, not readers and writers.
  ASSERT_TRUE(second->write_all("held"));
  auto reader = folder.open_read("lock");
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->read_to_end(100), "held");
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
    const auto facts = file->facts();
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->stamp.size, 8u);
    EXPECT_TRUE(facts->is_regular);
  }
  EXPECT_EQ(handles_test_text(inside / "data"), std::string("ab\0\0\0end", 8));

  auto read = folder.open_read("data");
  ASSERT_TRUE(read);
  auto too_long = read->read_to_end(4);
  ASSERT_FALSE(too_long);
  EXPECT_TRUE(is_os_failure(too_long.error(), OsFailure::too_large)) << too_long.error().message();

  // A moved handle holds the file; the one it left holds nothing.
  auto copy = File::create_new_no_follow(inside / "copy");
  ASSERT_TRUE(copy);
  auto source = File::open_read_no_follow(inside / "data");
  ASSERT_TRUE(source);
  File moved = std::move(*source);
  EXPECT_FALSE(*source);
  ASSERT_TRUE(moved.copy_rest_to(*copy));
  EXPECT_EQ(handles_test_text(inside / "copy"), std::string("ab\0\0\0end", 8));
  auto again = File::create_new_no_follow(inside / "copy");
  ASSERT_FALSE(again);
  EXPECT_TRUE(is_os_failure(again.error(), OsFailure::exists)) << again.error().message();
}

TEST_F(FileHandles, OpensForWritingAsAsked) {
  const Folder folder = open_inside();
  handles_test_write(inside / "log", "one;");
  struct Case {
    ql::platform::WriteOpen how;
    const char* written;
    const char* expected;
  };
  for (const auto& c :
       {Case{{.append = true}, "two;", "one;two;"}, Case{{.truncate = true}, "new", "new"},
        Case{{.truncate = true, .append = true}, "x", "x"}, Case{{}, "Y", "Y"}}) {
    auto file = folder.open_file("log", c.how);
    ASSERT_TRUE(file) << c.expected;
    ASSERT_TRUE(file->write_all(c.written));
    file = {};
    EXPECT_EQ(handles_test_text(inside / "log"), c.expected);
  }
  auto missing = folder.open_file("missing", {});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(is_os_failure(missing.error(), OsFailure::not_found)) << missing.error().message();
  {
    auto appended = File::open_append(inside / "appended");
    ASSERT_TRUE(appended && appended->write_all("a"));
    appended = File::open_append(inside / "appended");
    ASSERT_TRUE(appended && appended->write_all("b"));
    auto emptied = File::create_or_empty_no_follow(inside / "log");
    ASSERT_TRUE(emptied && emptied->write_all("z"));
  }
  EXPECT_EQ(handles_test_text(inside / "appended"), "ab");
  EXPECT_EQ(handles_test_text(inside / "log"), "z");
}

TEST_F(FileHandles, FoldersAreMadeOpenedAndDescribedByName) {
  const Folder folder = open_inside();
  ASSERT_TRUE(folder.make_folder("sub"));
  ASSERT_TRUE(folder.make_folder("sub")) << "one that exists counts as made";
  auto sub = folder.open_folder("sub");
  ASSERT_TRUE(sub);
  ASSERT_TRUE(sub->open_file("inner", {.create = true}));
  EXPECT_TRUE(fs::is_regular_file(inside / "sub" / "inner"));
  auto second = sub->duplicate();
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->entry_facts("inner")->is_regular);
  EXPECT_TRUE(folder.entry_facts("sub")->is_dir);

  handles_test_write(inside / "plain", "x");
  auto not_folder = folder.open_folder("plain");
  ASSERT_FALSE(not_folder);
  EXPECT_TRUE(is_os_failure(not_folder.error(), OsFailure::not_a_folder))
      << not_folder.error().message();
  auto gone = folder.entry_facts("missing");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(is_os_failure(gone.error(), OsFailure::not_found)) << gone.error().message();
  EXPECT_FALSE(Folder::open(inside / "plain"));
  const auto flushed = folder.flush();
  ASSERT_TRUE(flushed) << flushed.error().message();
  const auto synced = folder.flush_file_system();
  ASSERT_TRUE(synced) << synced.error().message();

  // Reading a whole path without links: plain folders on the way are fine.
  auto whole = File::open_read_without_links(inside / "plain");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->read_to_end(10), "x");
  auto below_file = File::open_read_without_links(inside / "plain" / "x");
  ASSERT_FALSE(below_file);
  EXPECT_EQ(below_file.error().where, ql::platform::PathPart::folder);
  auto no_leaf = File::open_read_without_links(inside / "missing");
  ASSERT_FALSE(no_leaf);
  EXPECT_EQ(no_leaf.error().where, ql::platform::PathPart::leaf);
  EXPECT_TRUE(is_os_failure(no_leaf.error().error, OsFailure::not_found));
}

TEST_F(FileHandles, RemovesRenamesAndReplacesTheEntriesThemselves) {
  const Folder folder = open_inside();
  fs::create_directories(inside / "tree" / "a" / "b");
  handles_test_write(inside / "tree" / "a" / "b" / "deep", "1");
  handles_test_write(inside / "tree" / "top", "2");
  ASSERT_TRUE(folder.remove_tree("tree"));
  EXPECT_FALSE(fs::exists(inside / "tree"));
  EXPECT_TRUE(folder.remove_tree("tree")) << "already gone counts as removed";
  EXPECT_TRUE(folder.remove_entry("missing")) << "already gone counts as removed";

  fs::create_directories(inside / "kept");
  EXPECT_FALSE(folder.remove_entry("kept")) << "a folder is not an entry to remove";
  EXPECT_TRUE(fs::is_directory(inside / "kept"));
  handles_test_write(inside / "file", "f");
  ASSERT_TRUE(folder.remove_entry("file"));
  EXPECT_FALSE(fs::exists(inside / "file"));

  // A rename to another folder replaces what is there.
  auto other = Folder::open(outside);
  ASSERT_TRUE(other);
  handles_test_write(inside / "moving", "moved");
  const auto renamed = folder.rename("moving", *other, "secret.txt");
  ASSERT_TRUE(renamed) << renamed.error().message();
  EXPECT_FALSE(fs::exists(inside / "moving"));
  EXPECT_EQ(handles_test_text(outside / "secret.txt"), "moved");
  EXPECT_FALSE(folder.rename("missing", *other, "secret.txt"));

  // An atomic replace leaves no temporary file behind, and a reader of the old file keeps it.
  ASSERT_TRUE(folder.replace_file("settings", "first", ".tmp"));
  auto reader = folder.open_read("settings");
  ASSERT_TRUE(reader);
  const auto replaced = folder.replace_file("settings", "second", ".tmp");
  EXPECT_EQ(reader->read_to_end(100), "first");
  if (ql::testing::running_under_wine()) {
    // Wine renames only over a file that nobody holds, as Windows before POSIX renames did: the
    // replace fails and the old content stays.
    EXPECT_FALSE(replaced);
    EXPECT_EQ(handles_test_text(inside / "settings"), "first");
    reader = File();
    ASSERT_TRUE(folder.replace_file("settings", "second", ".tmp"));
  } else {
    ASSERT_TRUE(replaced) << replaced.error().message();
  }
  EXPECT_EQ(handles_test_text(inside / "settings"), "second");
  EXPECT_FALSE(fs::exists(inside / "settings.tmp"));

  // A file of its own: the other name of the old file keeps the old content.
  handles_test_write(inside / "shared", "old");
  std::error_code ec;
  fs::create_hard_link(inside / "shared", inside / "other-name", ec);
  ASSERT_FALSE(ec) << ec.message();
  ASSERT_TRUE(folder.replace_with_own_copy("shared", true));
  EXPECT_EQ(handles_test_text(inside / "shared"), "old");
  {
    auto own = folder.open_file("shared", {.append = true});
    ASSERT_TRUE(own && own->write_all("+new"));
  }
  EXPECT_EQ(handles_test_text(inside / "shared"), "old+new");
  EXPECT_EQ(handles_test_text(inside / "other-name"), "old");
  ASSERT_TRUE(folder.replace_with_own_copy("other-name", false));
  EXPECT_EQ(handles_test_text(inside / "other-name"), "");

  // The whole-path forms.
  auto nothing = ql::platform::remove_tree(inside / "nothing");
  ASSERT_FALSE(nothing);
  EXPECT_TRUE(is_os_failure(nothing.error(), OsFailure::not_found)) << nothing.error().message();
  ASSERT_TRUE(ql::platform::remove_tree(inside / "kept"));
  EXPECT_FALSE(fs::exists(inside / "kept"));
  ASSERT_TRUE(ql::platform::remove_file(inside / "settings"));
  EXPECT_FALSE(fs::exists(inside / "settings"));
  EXPECT_FALSE(ql::platform::remove_file(inside / "settings"));
}

#ifdef _WIN32
// Windows reaches an entry through the folder's path and then checks that the handle landed on
// that very name in that folder: a name that leads out of the folder, or that the file system
// resolves to another name (a short 8.3 alias), is refused whether or not links can be made here.
TEST_F(FileHandles, ANameThatLandsElsewhereIsRefused) {
  const Folder folder = open_inside();
  for (const char* name : {"..", "..\\outside", "..\\outside\\secret.txt", "."}) {
    EXPECT_FALSE(folder.entry_facts(name)) << name;
    EXPECT_FALSE(folder.open_read(name)) << name;
    EXPECT_FALSE(folder.open_file(name, {.create = true, .truncate = true})) << name;
    EXPECT_FALSE(folder.open_folder(name)) << name;
    (void)folder.remove_tree(name);
    (void)folder.remove_entry(name);
  }
  EXPECT_EQ(handles_test_text(outside / "secret.txt"), "outside");
  EXPECT_TRUE(fs::is_directory(inside));

  const fs::path long_name = inside / "a rather long file name.text";
  handles_test_write(long_name, "long");
  wchar_t alias[MAX_PATH] = {};
  const DWORD length = GetShortPathNameW(long_name.c_str(), alias, MAX_PATH);
  const fs::path short_name = fs::path(std::wstring(alias, length)).filename();
  if (length == 0 || short_name == long_name.filename())
    GTEST_SKIP() << "no short names on this volume";
  ASSERT_EQ(handles_test_text(inside / short_name), "long") << "the alias leads to the file";
  auto through_alias = folder.open_read(short_name.string());
  ASSERT_FALSE(through_alias) << short_name;
  EXPECT_TRUE(is_os_failure(through_alias.error(), OsFailure::link))
      << through_alias.error().message();
  EXPECT_TRUE(folder.open_read("a rather long file name.text"));
}
#endif

}  // namespace
