// Data protection where no Secret Service answers: the test runs with a session bus address
// that leads nowhere, so the real Secret Service vault fails and the key lives in a file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/linux/aes_gcm_data_protection.hpp"
#include "platform/linux/secret_service_vault.hpp"
#include "testing/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using ql::platform::AesGcmDataProtection;
using ql::platform::KeyPlaces;
using ql::platform::kFallbackKeyFileName;
using ql::platform::SecretServiceVault;
using Bytes = std::vector<std::uint8_t>;

// Uses lstat, so a link is described itself, not what it leads to. The mask drops the file type
// and keeps the permission bits with setuid, setgid and sticky: st_mode 0100600 gives 0600. If
// lstat fails, the test is marked failed and the zeroed struct gives 0.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The temporary stream is closed at the end of its statement, before the mode is set, so a file
// can be given a read-only mode and still receive its content.
void write_file(const fs::path& path, const std::string& content, fs::perms perms) {
  std::ofstream(path, std::ios::binary) << content;
  fs::permissions(path, perms);
}

// Members are built in the order they stand here: the folder, the places inside it, the key file's
// path from those places, then the protection over vault and places. Moving one above what it uses
// would read an object that is not built yet.
class FallbackKey : public ::testing::Test {
 protected:
  ql::testing::TempDir root{"ql-dp-fallback"};
  // Nothing here makes "data" or "keys": a test either leaves that to the first protect or creates
  // the folders itself before it puts something there.
  KeyPlaces places{"games.velmora.launcher", "data-protection-key", root / "data" / "keys"};
  fs::path key_file = places.fallback_folder / kFallbackKeyFileName;
  SecretServiceVault vault;
  AesGcmDataProtection protection{vault, places};
  // The zero in the middle would cut the data short if it were ever handled as a C string.
  const Bytes plain{'r', 't', 0, '1'};
};

TEST_F(FallbackKey, TheVaultReportsTheMissingSecretServiceAsAnError) {
  auto read = vault.read(places.vault_service, places.vault_user);
  // An unreachable service is an error, which differs from a service that answers but holds no
  // such entry: that is a successful read with an empty value.
  ASSERT_FALSE(read.has_value());
  EXPECT_FALSE(read.error().description.empty());
}

// Sign-out clears the saved session before it revokes it: with no Secret Service there is
// nothing stored there, so removing succeeds instead of stopping the sign-out.
TEST_F(FallbackKey, RemovingFromAMissingSecretServiceSucceeds) {
  auto removed = vault.remove(places.vault_service, "refresh-token");
  // The streamed message is evaluated only when the check fails, so error() is not called on a
  // successful result.
  EXPECT_TRUE(removed.has_value()) << removed.error().message();
  EXPECT_FALSE(vault.write(places.vault_service, "refresh-token", "x").has_value())
      << "nothing can be stored there";
}

TEST_F(FallbackKey, TheKeyFileIsCreatedPrivateWhateverTheUmask) {
  // With a mask of 0 the system takes no permission bits away, so the 0700 and 0600 below must
  // come from the code itself. The mask belongs to the whole process, so it is put back before the
  // first ASSERT can leave the test.
  const mode_t old_mask = ::umask(0);
  auto sealed = protection.protect(plain);
  ::umask(old_mask);
  ASSERT_TRUE(sealed.has_value()) << sealed.error().message();
  // Byte 5 of sealed data names the place of the key: 1 for the Secret Service, 2 for the key
  // file.
  EXPECT_EQ((*sealed)[5], 2) << "key source: key file";
  EXPECT_EQ(mode_of(places.fallback_folder), 0700u);
  EXPECT_EQ(mode_of(key_file), 0600u);
  EXPECT_EQ(fs::file_size(key_file), 32u);
  // Only the key is left in the folder (no temporary file).
  EXPECT_EQ(std::distance(fs::directory_iterator(places.fallback_folder), {}), 1);

  // A new object has no key from the earlier seal, so opening the data proves that the file holds
  // the very key that sealed it.
  AesGcmDataProtection again(vault, places);
  EXPECT_EQ(again.unprotect(*sealed).value(), plain);
  EXPECT_EQ(again.protect(plain).value()[5], 2);
  // A second seal reuses the key: an append would have left 64 bytes.
  EXPECT_EQ(fs::file_size(key_file), 32u);
}

TEST_F(FallbackKey, AMissingKeyFileIsNotRecreatedToOpenData) {
  auto sealed = protection.protect(plain);
  ASSERT_TRUE(sealed.has_value());
  // The same object has just sealed with this key, so ENOKEY below also shows that unprotect does
  // not go on with a remembered copy.
  fs::remove(key_file);
  EXPECT_EQ(protection.unprotect(*sealed).error().code, ENOKEY);
  // Only sealing may create a key. A fresh one could not open the old data, as its authentication
  // would fail.
  EXPECT_FALSE(fs::exists(key_file));
}

// Something planted where the key or its folder belongs is refused, never used or repaired.
struct PlantCase {
  // Becomes the last part of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  // The paths are passed in because the cases are built at registration, before a fixture with its
  // temporary folder exists.
  std::function<void(const fs::path& folder, const fs::path& key_file, const fs::path& elsewhere)>
      plant;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be shown as
// the raw bytes of the struct.
void PrintTo(const PlantCase& c, std::ostream* os) {
  *os << c.name;
}

class Planted : public FallbackKey, public ::testing::WithParamInterface<PlantCase> {};

TEST_P(Planted, IsRefused) {
  const fs::path elsewhere = root / "elsewhere";
  fs::create_directories(elsewhere);
  // Only the parent is made, so each plant decides what stands at the folder's own name.
  fs::create_directories(places.fallback_folder.parent_path());
  GetParam().plant(places.fallback_folder, key_file, elsewhere);
  // KeyFileIsALink is the one case that makes this file, with 32 bytes; in the others the size
  // stays 0 and is not compared.
  const auto before = fs::exists(elsewhere / "key") ? fs::file_size(elsewhere / "key") : 0;

  auto sealed = protection.protect(plain);
  ASSERT_FALSE(sealed.has_value());
  EXPECT_EQ(sealed.error().code, EPERM) << sealed.error().message();
  // The system can return EPERM for reasons of its own; the word in the description ties the error
  // to the refusal.
  EXPECT_NE(sealed.error().description.find("refused"), std::string::npos);
  // Nothing was written through the link.
  EXPECT_FALSE(fs::exists(elsewhere / kFallbackKeyFileName));
  if (fs::exists(elsewhere / "key")) {
    EXPECT_EQ(fs::file_size(elsewhere / "key"), before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Plants, Planted,
    ::testing::Values(
        PlantCase{"KeyFileIsALink",
                  [](const fs::path& folder, const fs::path& key, const fs::path& elsewhere) {
                    fs::create_directory(folder);
                    fs::permissions(folder, fs::perms::owner_all);
                    // The target would pass as a key, with 32 bytes and owner-only access, so the
                    // link is the only ground for refusing it.
                    write_file(elsewhere / "key", std::string(32, 'k'), fs::perms::owner_read);
                    fs::create_symlink(elsewhere / "key", key);
                  }},
        PlantCase{"DanglingLinkAtTheKeyFile",
                  [](const fs::path& folder, const fs::path& key, const fs::path& elsewhere) {
                    fs::create_directory(folder);
                    fs::permissions(folder, fs::perms::owner_all);
                    // To a check that follows links this name looks free for a new key; only a
                    // look at the link itself finds it taken.
                    fs::create_symlink(elsewhere / "not-yet", key);
                  }},
        PlantCase{"FolderIsALink",
                  [](const fs::path& folder, const fs::path&, const fs::path& elsewhere) {
                    // The target gets the private mode a key folder needs, so again just the link
                    // is at fault.
                    fs::permissions(elsewhere, fs::perms::owner_all);
                    fs::create_directory_symlink(elsewhere, folder);
                  }},
        PlantCase{"FolderOpenToOthers",
                  [](const fs::path& folder, const fs::path&, const fs::path&) {
                    fs::create_directory(folder);
                    // This is mode 0755: others can list the folder but not write to it, and that
                    // is already too much.
                    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read |
                                                fs::perms::group_exec | fs::perms::others_read |
                                                fs::perms::others_exec);
                  }},
        PlantCase{"KeyFileReadableByGroup",
                  [](const fs::path& folder, const fs::path& key, const fs::path&) {
                    fs::create_directory(folder);
                    fs::permissions(folder, fs::perms::owner_all);
                    // Mode 0640 in a private folder, with the right length: the group's read bit
                    // alone decides.
                    write_file(
                        key, std::string(32, 'k'),
                        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
                  }},
        PlantCase{"KeyFileIsAFifo",
                  [](const fs::path& folder, const fs::path& key, const fs::path&) {
                    fs::create_directory(folder);
                    fs::permissions(folder, fs::perms::owner_all);
                    // Opening a FIFO for reading normally waits for a writer, so a plain open
                    // would hang here instead of giving an error. Its 0600 mode gives no other
                    // reason to refuse it.
                    ASSERT_EQ(::mkfifo(key.c_str(), 0600), 0);
                  }}),
    [](const auto& info) { return info.param.name; });

TEST_F(FallbackKey, ADamagedKeyFileIsAnErrorAndIsKept) {
  fs::create_directories(places.fallback_folder);
  // The mode of a newly made folder depends on the umask; 0700 is set so that the folder passes
  // and the key's length is what gets judged.
  fs::permissions(places.fallback_folder, fs::perms::owner_all);
  write_file(key_file, "too short", fs::perms::owner_read | fs::perms::owner_write);
  auto sealed = protection.protect(plain);
  ASSERT_FALSE(sealed.has_value());
  EXPECT_EQ(sealed.error().code, EBADMSG);
  // Still the 9 bytes of "too short"; a replacement key would have made it 32.
  EXPECT_EQ(fs::file_size(key_file), 9u);
}

}  // namespace
