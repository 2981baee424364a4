#include "install/verify.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "install/install_state.hpp"
#include "testing/support/temp_dir.hpp"

namespace ql::install {
namespace {
namespace fs = std::filesystem;

void write_file(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// Rewrites the file in place with other bytes of the same length and puts its last-write time
// back, so that its identity is unchanged while its content is not: a digest of the old
// content afterwards proves that the file was not read.
void rewrite_keeping_identity(const fs::path& p, std::string_view text) {
  struct stat before {};
  ASSERT_EQ(::stat(p.c_str(), &before), 0);
  {
    std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
    f.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// Each case hashes with a launcher state of its own.
class ProtectedHash : public ::testing::Test {
 protected:
  InstallState state;
};

constexpr char kEmptySha256[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr char kAbcSha256[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr char kAbdSha256[] = "a52d159f262b2c6ddb724a61840befc36eb30c88877a4030b65cbe86298449c9";

TEST_F(ProtectedHash, DigestsAndCacheUse) {
  ql::testing::TempDir dir;
  write_file(dir / "empty", "");
  EXPECT_EQ(hash_file_cached(state, dir / "empty", true).value(), kEmptySha256);

  const auto file = dir / "a.bin";
  write_file(file, "abc");
  EXPECT_EQ(hash_file_cached(state, file, true).value(), kAbcSha256);
  rewrite_keeping_identity(file, "abd");
  // Unchanged identity: answered from the cache without reading.
  EXPECT_EQ(hash_file_cached(state, file, true).value(), kAbcSha256);
  EXPECT_EQ(hash_file_cached_fn(state, file).value(), kAbcSha256);
  // Without the lookup the file is read, and the fresh digest refreshes the entry.
  EXPECT_EQ(hash_file_cached(state, file, false).value(), kAbdSha256);
  EXPECT_EQ(hash_file_cached(state, file, true).value(), kAbdSha256);
  // hash_file_if_regular always reads afresh.
  rewrite_keeping_identity(file, "abc");
  EXPECT_EQ(hash_file_if_regular(state, file).value(), kAbcSha256);
}

TEST_F(ProtectedHash, ChangedIdentityIsReadAgainAndPathsAreKeysAsGiven) {
  ql::testing::TempDir dir;
  const auto file = dir / "a.bin";
  write_file(file, "abc");
  ASSERT_TRUE(hash_file_cached(state, file, true));
  // A new last-write time makes the entry stale.
  rewrite_keeping_identity(file, "abd");
  const auto later = fs::last_write_time(file) + std::chrono::seconds(5);
  fs::last_write_time(file, later);
  EXPECT_EQ(hash_file_cached(state, file, true).value(), kAbdSha256);

  // A relative spelling is its own key: it is read, not taken from the absolute entry.
  rewrite_keeping_identity(file, "abc");
  const auto cwd = fs::current_path();
  fs::current_path(dir.path());
  EXPECT_EQ(hash_file_cached(state, "a.bin", true).value(), kAbcSha256);
  fs::current_path(cwd);
  EXPECT_EQ(hash_file_cached(state, file, true).value(), kAbdSha256);
}

TEST_F(ProtectedHash, The513thPathEmptiesTheCache) {
  ql::testing::TempDir dir;
  for (int i = 0; i <= 512; ++i) write_file(dir / ("f" + std::to_string(i)), "abc");
  for (int i = 0; i < 512; ++i)
    ASSERT_TRUE(hash_file_cached(state, dir / ("f" + std::to_string(i)), true));
  rewrite_keeping_identity(dir / "f0", "abd");
  rewrite_keeping_identity(dir / "f1", "abd");
  // Still cached: the old digest.
  EXPECT_EQ(hash_file_cached(state, dir / "f0", true).value(), kAbcSha256);
  // A 513th distinct path empties the cache, so f1 is read again.
  ASSERT_TRUE(hash_file_cached(state, dir / "f512", true));
  EXPECT_EQ(hash_file_cached(state, dir / "f1", true).value(), kAbdSha256);
}

TEST_F(ProtectedHash, RefusesLinksFoldersAndMissingEntries) {
  ql::testing::TempDir dir;
  write_file(dir / "real" / "a.dll", "abc");
  fs::create_symlink(dir / "real", dir / "linked");
  fs::create_symlink(dir / "real" / "a.dll", dir / "file-link.dll");
  ::mkfifo((dir / "pipe").c_str(), 0600);
  struct Case {
    fs::path path;
    std::string message_start;
  };
  const Case cases[] = {
      {dir / "real", kNotRegular},
      {dir / "file-link.dll", kNotRegular},
      {dir / "pipe", kNotRegular},
      {dir / "linked" / "a.dll", kReparsePoint},
      {dir / "real" / "missing.dll",
       "Couldn't inspect file: No such file or directory (os error 2)"},
      {dir / "gone" / "a.dll",
       "Couldn't inspect protected path: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto r = hash_file_cached(state, c.path, true);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), c.message_start) << c.path;
    EXPECT_FALSE(hash_file_if_regular(state, c.path)) << c.path;
  }
  EXPECT_EQ(hash_file_if_regular(state, dir / "real" / "a.dll").value(), kAbcSha256);
}

TEST_F(ProtectedHash, UnreadableFileGivesTheReadSentence) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  ql::testing::TempDir dir;
  write_file(dir / "a.dll", "abc");
  fs::permissions(dir / "a.dll", fs::perms::none);
  auto r = hash_file_cached(state, dir / "a.dll", true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Couldn't read file: Permission denied (os error 13)");
  EXPECT_FALSE(hash_file_if_regular(state, dir / "a.dll"));
}

TEST(RuntimeBinaries, BothMustBeNonEmptyPlainFiles) {
  ql::testing::TempDir dir;
  const auto bin = dir / "Win64";
  write_file(bin / "Velmora.dll", "x");
  write_file(bin / "winmm.dll", "y");
  EXPECT_TRUE(check_runtime_binaries(bin));
  struct Break {
    const char* label;
    std::function<void()> apply;
  };
  const std::vector<Break> breaks = {
      {"missing", [&] { fs::remove(bin / "winmm.dll"); }},
      {"empty", [&] { write_file(bin / "Velmora.dll", ""); }},
      {"folder",
       [&] {
         fs::remove(bin / "winmm.dll");
         fs::create_directory(bin / "winmm.dll");
       }},
  };
  for (const auto& b : breaks) {
    write_file(bin / "Velmora.dll", "x");
    fs::remove_all(bin / "winmm.dll");
    write_file(bin / "winmm.dll", "y");
    b.apply();
    auto r = check_runtime_binaries(bin);
    ASSERT_FALSE(r) << b.label;
    EXPECT_EQ(r.error(), kBinariesCorrupt) << b.label;
  }
  // Below a linked folder.
  fs::remove_all(bin / "winmm.dll");
  write_file(bin / "winmm.dll", "y");
  write_file(bin / "Velmora.dll", "x");
  fs::create_symlink(bin, dir / "Linked");
  EXPECT_EQ(check_runtime_binaries(dir / "Linked").error(), kBinariesCorrupt);
  EXPECT_EQ(runtime_binary_names(), (std::vector<std::string>{"Velmora.dll", "winmm.dll"}));
}

TEST_F(ProtectedHash, ALinkSwappedInAfterTheCheckIsNotFollowed) {
  // The file is checked, then replaced by a link to another file before it is hashed; the open
  // without following links refuses the swapped-in link. Simulated by racing a swapper thread
  // against repeated hashes: no answer may ever be the digest of the link's target.
  ql::testing::TempDir dir;
  write_file(dir / "target", "abd");
  const auto file = dir / "a.dll";
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop) {
      std::error_code ec;
      fs::remove(file, ec);
      write_file(file, "abc");
      fs::remove(file, ec);
      fs::create_symlink(dir / "target", file, ec);
    }
  });
  for (int i = 0; i < 1000; ++i) {
    // The plain file may be caught empty or whole; the link's target never.
    auto r = hash_file_cached(state, file, false);
    if (r) {
      EXPECT_NE(*r, kAbdSha256);
    }
  }
  stop = true;
  swapper.join();
}

}  // namespace
}  // namespace ql::install
