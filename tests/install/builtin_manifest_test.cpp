/*
 * Checks the figures reported for the built-in manifest against sums taken from the manifest
 * itself, using the production settings. It also covers the file list cached in InstallState and
 * the changelist number read from a manifest's file name.
 */
#include "install/builtin_manifest.hpp"

#include <gtest/gtest.h>

#include "config/settings.hpp"
#include "install/install_state.hpp"

namespace ql::install {
namespace {

TEST(BuiltinManifest, FiguresComeFromTheConfiguredManifest) {
  const auto settings = config::production_settings();
  auto facts = builtin_manifest_facts(settings.install);
  ASSERT_TRUE(facts) << facts.error();
  auto manifest = read_game_manifest(settings.install.builtin_manifest, std::nullopt);
  ASSERT_TRUE(manifest);
  std::uint64_t install = 0, download = 0;
  for (const auto& f : manifest->files) install += f.size;
  for (const auto& c : manifest->chunks) download += static_cast<std::uint64_t>(c.file_size);
  EXPECT_GT(install, 0u);
  EXPECT_EQ(facts->install_bytes, install);
  EXPECT_EQ(facts->download_bytes, download);
  // The required space is the installed size plus 2^30 bytes, not the download size.
  EXPECT_EQ(facts->required_bytes, install + 1'073'741'824ULL);
  EXPECT_EQ(facts->file_count, manifest->files.size());
  EXPECT_EQ(facts->manifest_file_name, settings.install.manifest_file_name);
  EXPECT_TRUE(facts->manifest_file_name.ends_with(".manifest"));
  EXPECT_EQ(facts->changelist, changelist_from_manifest_name(facts->manifest_file_name));
  EXPECT_GT(facts->changelist, 0u);
  // The built-in list is built from it once and holds the project and engine files.
  InstallState state;
  const auto& list = init_builtin_file_list(state, settings.install);
  ASSERT_TRUE(list) << list.error();
  EXPECT_FALSE(list->files.empty());
  // Equal addresses show that a second call with the same state returns the stored list instead of
  // building another.
  EXPECT_EQ(&list, &init_builtin_file_list(state, settings.install));
}

// Zero means that no changelist was found: "build.manifest" has no number, and 12345678901 does
// not fit in 32 bits.
TEST(BuiltinManifest, ChangelistFromTheFileName) {
  EXPECT_EQ(changelist_from_manifest_name("Quellmark_1.14.7.647472.manifest"), 647472u);
  EXPECT_EQ(changelist_from_manifest_name("Quellmark_0.1.0.100.manifest"), 100u);
  EXPECT_EQ(changelist_from_manifest_name("build.manifest"), 0u);
  EXPECT_EQ(changelist_from_manifest_name("x.12345678901.manifest"), 0u);
}

}  // namespace
}  // namespace ql::install
