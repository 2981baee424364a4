#include "platform/disk_space.hpp"

#include <gtest/gtest.h>

#include "testing/support/temp_dir.hpp"

namespace {

using ql::platform::free_disk_bytes;

TEST(FreeDiskBytes, AnswersForAFolderAndForNamesNotMadeYet) {
  ql::testing::TempDir dir;
  const auto here = free_disk_bytes(dir.path());
  ASSERT_TRUE(here.has_value()) << here.error().message();
  EXPECT_GT(*here, 0u);
  // A folder that does not exist yet is on the volume of its nearest existing ancestor.
  const auto later = free_disk_bytes(dir / "not" / "made" / "yet");
  ASSERT_TRUE(later.has_value()) << later.error().message();
  EXPECT_GT(*later, 0u);
}

}  // namespace
