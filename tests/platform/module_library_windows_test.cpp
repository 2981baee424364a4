// The verified module loader on Windows, against two builds of a tiny DLL: the checked file is
// held against changes until it is loaded, and a file changed afterwards is refused.
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/module_library.hpp"
#include "testing/support/temp_dir.hpp"

namespace ql::platform {
namespace {

namespace fs = std::filesystem;

const fs::path kWinLoadableOne = QL_LOADABLE_ONE;
const fs::path kWinLoadableTwo = QL_LOADABLE_TWO;

// Reads in binary mode, since text mode on Windows would turn CR LF into LF and so change the
// digest.
std::string win_loadable_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Upper-case hex: the loader accepts either case.
std::string win_loadable_sha256(const fs::path& path) {
  // Not const, because BCryptHash takes its input through a pointer to non-const bytes.
  std::string data = win_loadable_bytes(path);
  std::array<unsigned char, 32> digest{};
  BCRYPT_ALG_HANDLE sha256 = nullptr;
  // The texts returned on failure are not hex digests, so they cannot equal a real one.
  if (BCryptOpenAlgorithmProvider(&sha256, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) {
    return "digest unavailable";
  }
  // The null and 0 are the secret and its length, which a plain hash does without. The output
  // length must match the algorithm: 32 bytes for SHA-256.
  const NTSTATUS status =
      BCryptHash(sha256, nullptr, 0, reinterpret_cast<PUCHAR>(data.data()),
                 static_cast<ULONG>(data.size()), digest.data(), static_cast<ULONG>(digest.size()));
  BCryptCloseAlgorithmProvider(sha256, 0);
  if (status != 0) return "digest failed";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char byte : digest) {
    // Each byte becomes two digits, high half first: 0x3C gives '3' and 'C'.
    hex.push_back(kHex[byte >> 4]);
    hex.push_back(kHex[byte & 0xF]);
  }
  return hex;
}

// -1 stands for a missing export, a value that neither expected marker, 1 or 2, can be confused
// with.
int win_marker_of(const ModuleLibrary& library) {
  auto marker = reinterpret_cast<int (*)()>(library.symbol("ql_loadable_marker"));
  return marker == nullptr ? -1 : marker();
}

class WindowsModuleLibraryTest : public ::testing::Test {
 protected:
  // Runs after all members are initialised; folder_ uses temp_, so temp_ has to be declared first.
  WindowsModuleLibraryTest() {
    fs::create_directories(folder_);
    fs::copy_file(kWinLoadableOne, folder_ / "module.dll");
  }
  testing::TempDir temp_{"ql-module"};
  fs::path folder_ = temp_ / "game";
  std::string one_sha_ = win_loadable_sha256(kWinLoadableOne);
};

TEST_F(WindowsModuleLibraryTest, TheSignedFileLoadsAndItsExportIsCalled) {
  // Guards the other tests as well: if both builds had the same digest, the mismatch cases would
  // prove nothing. It also fails when hashing itself fails, because both calls then return the
  // same error text.
  ASSERT_NE(one_sha_, win_loadable_sha256(kWinLoadableTwo));
  auto library = ModuleLibrary::load_verified(folder_, "module.dll", {.sha256 = one_sha_});
  ASSERT_TRUE(library) << library.error().detail;
  EXPECT_EQ(win_marker_of(*library), 1);
  EXPECT_EQ(library->symbol("no_such_symbol"), nullptr);
  // A name below the folder, written with the portable separator, loads too.
  fs::create_directory(folder_ / "runtime");
  // The nested copy has the same file name as the first module but other contents, so marker 2
  // shows that the folder part of the name was honoured.
  fs::copy_file(kWinLoadableTwo, folder_ / "runtime" / "module.dll");
  auto nested = ModuleLibrary::load_verified(folder_, "runtime/module.dll",
                                             {.sha256 = win_loadable_sha256(kWinLoadableTwo)});
  ASSERT_TRUE(nested) << nested.error().detail;
  EXPECT_EQ(win_marker_of(*nested), 2);
}

TEST_F(WindowsModuleLibraryTest, OtherBytesMissingFilesLinksAndOutsideNamesAreRefused) {
  fs::create_directory(folder_ / "folder.dll");
  struct Case {
    std::string name;
    std::string sha256;
    ModuleLoadFailure failure;
  };
  // The digest cases use a good name and the name cases a good digest, so each row has one reason
  // to be refused. "C:module.dll" is relative to the current folder of drive C, "\module.dll"
  // starts at the root of the current drive, and "module.dll:stream" names an alternate data
  // stream; none of these is a plain path below the folder.
  std::vector<Case> cases = {
      {"module.dll", win_loadable_sha256(kWinLoadableTwo), ModuleLoadFailure::digest_mismatch},
      {"module.dll", one_sha_.substr(1), ModuleLoadFailure::digest_mismatch},
      {"absent.dll", one_sha_, ModuleLoadFailure::missing},
      {"absent/module.dll", one_sha_, ModuleLoadFailure::missing},
      {"folder.dll", one_sha_, ModuleLoadFailure::missing},
      {"../game/module.dll", one_sha_, ModuleLoadFailure::unsafe_name},
      {"..\\game\\module.dll", one_sha_, ModuleLoadFailure::unsafe_name},
      {(folder_ / "module.dll").string(), one_sha_, ModuleLoadFailure::unsafe_name},
      {"", one_sha_, ModuleLoadFailure::unsafe_name},
      {"C:module.dll", one_sha_, ModuleLoadFailure::unsafe_name},
      {"\\module.dll", one_sha_, ModuleLoadFailure::unsafe_name},
      {"module.dll:stream", one_sha_, ModuleLoadFailure::unsafe_name},
  };
  // Windows may not let an ordinary user create symbolic links. The error code form keeps that
  // from throwing, and the link row is then left out.
  std::error_code ec;
  fs::create_symlink(folder_ / "module.dll", folder_ / "link.dll", ec);
  // Asks about the entry itself; a check that follows the link would see only the ordinary file
  // behind it.
  if (!ec && fs::is_symlink(fs::symlink_status(folder_ / "link.dll", ec))) {
    cases.push_back({"link.dll", one_sha_, ModuleLoadFailure::load_failed});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto library = ModuleLibrary::load_verified(folder_, c.name, {.sha256 = c.sha256});
    ASSERT_FALSE(library);
    EXPECT_EQ(library.error().kind, c.failure) << library.error().detail;
  }
}

// Between the check and the load nobody may write, rename or remove the checked file; once the
// loader is done the file is free again, and its changed bytes are refused.
TEST_F(WindowsModuleLibraryTest, TheCheckedFileIsHeldUntilLoadedAndAChangedFileIsRefused) {
  const fs::path module = folder_ / "module.dll";
  fs::copy_file(kWinLoadableTwo, folder_ / "next.dll");
  struct Attempts {
    bool wrote = false;
    bool renamed_over = false;
    bool removed = false;
  } attempts;
  // Runs as the after_check hook and only records what happened. The assertions wait until
  // load_verified has returned.
  const auto try_to_change = [&] {
    // The writer shares reading and writing, so its own share mode does not clash with a handle
    // that reads. If the open fails, it is because the other holder does not share writing.
    HANDLE writer = CreateFileW(module.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    // Being granted write access already counts as a failure of the hold; no byte needs to be
    // written.
    attempts.wrote = writer != INVALID_HANDLE_VALUE;
    if (attempts.wrote) CloseHandle(writer);
    attempts.renamed_over =
        MoveFileExW((folder_ / "next.dll").c_str(), module.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    attempts.removed = DeleteFileW(module.c_str()) != 0;
  };
  {
    // The inner scope ends the library's life before the replacement below, which Windows would
    // refuse while the module is still mapped.
    auto library = ModuleLibrary::load_verified(folder_, "module.dll",
                                                {.sha256 = one_sha_, .after_check = try_to_change});
    ASSERT_TRUE(library) << library.error().detail;
    EXPECT_EQ(win_marker_of(*library), 1);
    EXPECT_FALSE(attempts.wrote);
    EXPECT_FALSE(attempts.renamed_over);
    EXPECT_FALSE(attempts.removed);
  }
  // Unloaded and no longer held: the other build takes the name, and the old digest refuses it.
  ASSERT_TRUE(
      MoveFileExW((folder_ / "next.dll").c_str(), module.c_str(), MOVEFILE_REPLACE_EXISTING));
  // The name and the digest are the same as in the first load; only the bytes differ now, so the
  // digest must be worked out again for each load.
  auto changed = ModuleLibrary::load_verified(folder_, "module.dll", {.sha256 = one_sha_});
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().kind, ModuleLoadFailure::digest_mismatch);
}

}  // namespace
}  // namespace ql::platform
