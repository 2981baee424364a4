/*
 * Checks that a shared library is loaded only when its name, kind and SHA-256 digest fit what the
 * caller asked for. Two loadable modules, told apart by the number their marker function returns,
 * serve as the right file and the wrong one. A fresh temporary folder for each test receives the
 * first as module.so; the tests then change the folder or the request, call load_verified, and
 * read either the marker or the failure kind. The marker shows which file's code was really
 * loaded, even when the name on disk has since come to mean another file.
 */
#include "platform/module_library.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "testing/support/temp_dir.hpp"

namespace ql::platform {
namespace {

namespace fs = std::filesystem;

const fs::path kLoadableOne = QL_LOADABLE_ONE;
const fs::path kLoadableTwo = QL_LOADABLE_TWO;

// Hashes the file's raw bytes in one go. Binary mode keeps them exact, and the result is 64 hex
// digits, two for each digest byte.
std::string loadable_sha256(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  const std::string data = bytes.str();
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  static constexpr char kHex[] = "0123456789ABCDEF";  // either case is accepted
  std::string hex;
  for (unsigned char byte : digest) {
    // High half first: byte 0xA7 gives index 10, 'A', then index 7, '7'.
    hex.push_back(kHex[byte >> 4]);
    hex.push_back(kHex[byte & 0xF]);
  }
  return hex;
}

// Returns -1 when the symbol is absent, so a failed lookup shows as a wrong number instead of a
// call through null.
int marker_of(const ModuleLibrary& library) {
  auto marker = reinterpret_cast<int (*)()>(library.symbol("ql_loadable_marker"));
  return marker == nullptr ? -1 : marker();
}

class ModuleLibraryTest : public ::testing::Test {
 protected:
  // The members below are initialised before this body runs, in the order they are declared:
  // folder_ is built from temp_ and must stay after it.
  ModuleLibraryTest() {
    fs::create_directories(folder_);
    fs::copy_file(kLoadableOne, folder_ / "module.so");
  }
  testing::TempDir temp_{"ql-module"};
  fs::path folder_ = temp_ / "game";
  std::string one_sha_ = loadable_sha256(kLoadableOne);
};

TEST_F(ModuleLibraryTest, TheSignedFileLoadsAndBindsItsSymbols) {
  auto library = ModuleLibrary::load_verified(folder_, "module.so", {.sha256 = one_sha_});
  ASSERT_TRUE(library) << library.error().detail;
  EXPECT_EQ(marker_of(*library), 1);
  EXPECT_EQ(library->symbol("no_such_symbol"), nullptr);
}

TEST_F(ModuleLibraryTest, OtherBytesMissingFilesAndLinksAreRefused) {
  fs::create_directory(folder_ / "folder.so");
  // The link leads to the file whose digest is the right one, so only its being a link can cause
  // the refusal.
  fs::create_symlink(folder_ / "module.so", folder_ / "link.so");
  struct Case {
    std::string name;
    std::string sha256;
    ModuleLoadFailure failure;
  };
  // Dropping the first digit leaves 63 of 64, which must count as a mismatch, not as a prefix
  // match. The unsafe names carry the right digest too, so it is the name that has to stop them,
  // even where "../game/module.so" leads back to the good file.
  const Case cases[] = {
      {"module.so", loadable_sha256(kLoadableTwo), ModuleLoadFailure::digest_mismatch},
      {"module.so", one_sha_.substr(1), ModuleLoadFailure::digest_mismatch},
      {"absent.so", one_sha_, ModuleLoadFailure::missing},
      {"folder.so", one_sha_, ModuleLoadFailure::missing},
      {"link.so", one_sha_, ModuleLoadFailure::load_failed},
      {"../game/module.so", one_sha_, ModuleLoadFailure::unsafe_name},
      {(folder_ / "module.so").string(), one_sha_, ModuleLoadFailure::unsafe_name},
      {"", one_sha_, ModuleLoadFailure::unsafe_name},
      {"C:module.so", one_sha_, ModuleLoadFailure::unsafe_name},
      {"..\\module.so", one_sha_, ModuleLoadFailure::unsafe_name},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto library = ModuleLibrary::load_verified(folder_, c.name, {.sha256 = c.sha256});
    ASSERT_FALSE(library);
    EXPECT_EQ(library.error().kind, c.failure);
  }
}

TEST_F(ModuleLibraryTest, AFileSwappedInAfterTheCheckIsNeverLoaded) {
  // The rename puts a different file under the name and leaves the checked file's bytes as they
  // were. Copying over module.so in place would instead change the very file that was checked.
  const auto swap_in_two = [this] {
    fs::copy_file(kLoadableTwo, folder_ / "next.so");
    fs::rename(folder_ / "next.so", folder_ / "module.so");
  };
  auto library = ModuleLibrary::load_verified(folder_, "module.so",
                                              {.sha256 = one_sha_, .after_check = swap_in_two});
  ASSERT_TRUE(library) << library.error().detail;
  // 1 is the first module's marker; a loader that opened the name again after the check would
  // answer 2.
  EXPECT_EQ(marker_of(*library), 1);
}

// The loader knows a library by the descriptor name it was loaded under; a second file opened
// under the same descriptor number while the first library is still loaded is its own library.
TEST_F(ModuleLibraryTest, ALaterFileIsNeverAnsweredWithAnEarlierLibrary) {
  fs::copy_file(kLoadableTwo, folder_ / "second.so");
  // Must stay in scope until the end: the case under test needs the first library still loaded
  // while the second is opened.
  auto first = ModuleLibrary::load_verified(folder_, "module.so", {.sha256 = one_sha_});
  ASSERT_TRUE(first) << first.error().detail;
  auto second =
      ModuleLibrary::load_verified(folder_, "second.so", {.sha256 = loadable_sha256(kLoadableTwo)});
  ASSERT_TRUE(second) << second.error().detail;
  EXPECT_EQ(marker_of(*first), 1);
  EXPECT_EQ(marker_of(*second), 2);
}

}  // namespace
}  // namespace ql::platform
