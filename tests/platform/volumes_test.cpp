/*
 * Asks the platform for the machine's mounted volumes and checks rules that hold whatever is
 * mounted, so no volume is named outside the Windows-only test.
 */
#include "platform/volumes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

TEST(MountedVolumes, ListsEachRootOnceAsAnExistingFolder) {
  const auto volumes = ql::platform::mounted_volumes();
  std::set<std::filesystem::path> seen;
  for (const auto& volume : volumes) {
    EXPECT_TRUE(std::filesystem::is_directory(volume.root)) << volume.root;
    EXPECT_TRUE(volume.root.is_absolute()) << volume.root;
    // insert answers false in second when the path is already in the set, which is how a repeated
    // root shows.
    EXPECT_TRUE(seen.insert(volume.root).second) << "listed twice: " << volume.root;
  }
}

#ifdef _WIN32
TEST(MountedVolumes, TheSystemDriveIsListedAndTheDrivesComeInLetterOrder) {
  const auto volumes = ql::platform::mounted_volumes();
  std::vector<std::wstring> roots;
  for (const auto& volume : volumes) roots.push_back(volume.root.wstring());
  EXPECT_NE(std::ranges::find(roots, L"C:\\"), roots.end());
  EXPECT_TRUE(std::ranges::is_sorted(roots));
  // The roots differ in their letter alone, so sorting the whole strings equals letter order.
  for (const auto& root : roots) EXPECT_EQ(root.size(), 3u) << "a drive root: X:\\";
}
#endif

}  // namespace
