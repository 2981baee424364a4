// Private folders and files, the same table on Linux (modes 0700 and 0600, O_EXCL|O_NOFOLLOW)
// and on Windows (a DACL for the current user alone, CREATE_NEW on the reparse point itself).
#include "platform/private_files.hpp"

#include <gtest/gtest.h>

#include <cwchar>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "testing/support/temp_dir.hpp"

#ifdef _WIN32
// clang-format off
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
// clang-format on
#else
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ios>
#endif

namespace {

namespace fs = std::filesystem;
using ql::platform::make_private_folder;
using ql::platform::NewFileStep;
using ql::platform::remove_empty_folder;
using ql::platform::write_new_private_file;

#ifdef _WIN32
// Windows has two codes for a name already taken: creating a folder reports the first, creating a
// file with CREATE_NEW the second.
constexpr int kPrivateEntryExists[] = {ERROR_ALREADY_EXISTS, ERROR_FILE_EXISTS};
constexpr int kPrivateFolderNotEmpty = ERROR_DIR_NOT_EMPTY;
constexpr int kPrivateNotAFolder = ERROR_DIRECTORY;
#else
// POSIX has a single code; it fills both places so that is_entry_exists works unchanged on either
// system.
constexpr int kPrivateEntryExists[] = {EEXIST, EEXIST};
constexpr int kPrivateFolderNotEmpty = ENOTEMPTY;
constexpr int kPrivateNotAFolder = ENOTDIR;
#endif

bool is_entry_exists(int code) {
  return code == kPrivateEntryExists[0] || code == kPrivateEntryExists[1];
}

// No value means the file could not be opened, which keeps it apart from a file that is there but
// empty. Binary mode lets the caller compare exact bytes.
std::optional<std::string> private_file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Whether only the current user may open the entry.
::testing::AssertionResult only_the_owner_may_open(const fs::path& path) {
#ifdef _WIN32
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // The returned list points into the descriptor's memory, so only the descriptor is freed, and
  // only after the list has been walked.
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return ::testing::AssertionFailure() << "no security information for " << path;
  }
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  DWORD size = 0;
  // The first call fails on purpose and just reports how many bytes the second one needs.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string user_buffer(size, '\0');
  GetTokenInformation(token, TokenUser, user_buffer.data(), size, &size);
  CloseHandle(token);
  // Points into user_buffer, which therefore has to outlive each comparison below.
  const PSID user = reinterpret_cast<TOKEN_USER*>(user_buffer.data())->User.Sid;
  // The user alone; wine shows its own system account (LocalSystem) beside the user as well.
  PSID system = nullptr;
  ConvertStringSidToSidW(L"S-1-5-18", &system);
  ::testing::AssertionResult result = ::testing::AssertionSuccess();
  bool user_seen = false;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    GetAce(dacl, i, &ace);
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    // SidStart is the first part of the SID stored inside the entry, so its address is the address
    // of the whole SID.
    const PSID sid = reinterpret_cast<PSID>(&allowed->SidStart);
    // Only entries that grant access matter here; one that denies access cannot let another user
    // in.
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    if (EqualSid(sid, user)) {
      user_seen = true;
    } else if (!EqualSid(sid, system)) {
      wchar_t* text = nullptr;
      ConvertSidToStringSidW(sid, &text);
      result = ::testing::AssertionFailure()
               << "access for " << std::string(text, text + std::wcslen(text));
      LocalFree(text);
    }
  }
  // A null list is not an empty one: null lets everyone in, while an empty list lets nobody in.
  if (dacl == nullptr) result = ::testing::AssertionFailure() << "no access list: anyone";
  // Applies only while nothing else has failed, so the message about a foreign account is not
  // overwritten.
  if (result && !user_seen) result = ::testing::AssertionFailure() << "no access for the user";
  LocalFree(system);
  LocalFree(descriptor);
  return result;
#else
  struct stat st {};
  // Looks at the entry itself and not at the target of a link, whose mode and owner could hide a
  // wrong entry.
  if (::lstat(path.c_str(), &st) != 0) return ::testing::AssertionFailure() << "no entry";
  // No bit for group or others may be set: 0600 & 077 is 0, while 0644 & 077 is 044 and fails. The
  // owner must also be the user running the test.
  if ((st.st_mode & 077) != 0 || st.st_uid != ::getuid()) {
    return ::testing::AssertionFailure() << "mode " << std::oct << (st.st_mode & 0777);
  }
  return ::testing::AssertionSuccess();
#endif
}

// A link to `target` at `link`; false where this system does not let the test make one.
bool make_folder_link(const fs::path& target, const fs::path& link) {
  std::error_code ec;
  fs::create_directory_symlink(target, link, ec);
  return !ec;
}

TEST(PrivateFiles, AFolderIsMadeNewAndPrivateAndNeverReused) {
  ql::testing::TempDir dir("ql-private-folder");
  ASSERT_TRUE(make_private_folder(dir / "session"));
  EXPECT_TRUE(fs::is_directory(dir / "session"));
  EXPECT_TRUE(only_the_owner_may_open(dir / "session"));

  std::ofstream(dir / "a-file") << "x";
  // A folder and a plain file both occupy the name. Even the private folder made just above must
  // not be accepted a second time.
  for (const char* taken : {"session", "a-file"}) {
    auto again = make_private_folder(dir / taken);
    ASSERT_FALSE(again) << taken;
    EXPECT_TRUE(is_entry_exists(again.error().code)) << again.error().message();
  }
  // Only the last folder of the path is created; a missing parent is an error.
  EXPECT_FALSE(make_private_folder(dir / "missing-parent" / "session"));
}

TEST(PrivateFiles, AFileIsWrittenNewAndPrivateAndNothingThereIsTouched) {
  ql::testing::TempDir dir("ql-private-file");
  // The length is given because the text holds a NUL: 6 + 1 + 5 + 2 = 14 bytes. Without it the
  // string would stop after "secret". The CR LF at the end would show any line ending translation.
  const std::string content("secret\0bytes\r\n", 14);
  std::ofstream(dir / "ordinary") << "x";
  // A file made in the ordinary way has to fail the helper, or its success further down would mean
  // nothing.
  EXPECT_FALSE(only_the_owner_may_open(dir / "ordinary")) << "the check cannot fail";
  ASSERT_TRUE(write_new_private_file(dir / "one-use.secret", content));
  EXPECT_EQ(private_file_text(dir / "one-use.secret"), content);
  EXPECT_TRUE(only_the_owner_may_open(dir / "one-use.secret"));

  auto again = write_new_private_file(dir / "one-use.secret", "planted");
  ASSERT_FALSE(again);
  // The refusal must come from creating the file. Failing at a later step would mean that the
  // existing file had already been opened.
  EXPECT_EQ(again.error().step, NewFileStep::create);
  EXPECT_TRUE(is_entry_exists(again.error().error.code)) << again.error().error.message();
  EXPECT_EQ(private_file_text(dir / "one-use.secret"), content);

  fs::create_directory(dir / "victim");
  // These checks are skipped where the system does not let the test create links.
  if (make_folder_link(dir / "victim", dir / "linked")) {
    auto through = write_new_private_file(dir / "linked", "planted");
    ASSERT_FALSE(through);
    EXPECT_EQ(through.error().step, NewFileStep::create);
    std::error_code ec;
    std::error_code dangling_ec;
    // A dangling link is the harder case: its target does not exist, so a plain "does it exist"
    // check passes, and following the link would create the file "nowhere".
    fs::create_symlink(dir / "nowhere", dir / "dangling", dangling_ec);
    if (!dangling_ec) {
      EXPECT_FALSE(write_new_private_file(dir / "dangling", "planted"));
      EXPECT_FALSE(fs::exists(dir / "nowhere", ec)) << "written through a dangling link";
    }
  }
}

TEST(PrivateFiles, OnlyAnEmptyRealFolderIsRemoved) {
  ql::testing::TempDir dir("ql-private-remove");
  fs::create_directory(dir / "empty");
  fs::create_directory(dir / "full");
  std::ofstream(dir / "full" / "kept") << "x";
  std::ofstream(dir / "a-file") << "x";

  ASSERT_TRUE(remove_empty_folder(dir / "empty"));
  EXPECT_FALSE(fs::exists(dir / "empty"));

  struct Case {
    const char* name;
    int error;
  };
  // Both entries must still exist after the refusal, so the error has to come without anything
  // being deleted first.
  for (const auto& c : {Case{"full", kPrivateFolderNotEmpty}, Case{"a-file", kPrivateNotAFolder}}) {
    auto removed = remove_empty_folder(dir / c.name);
    ASSERT_FALSE(removed) << c.name;
    EXPECT_EQ(removed.error().code, c.error) << c.name << ": " << removed.error().message();
    EXPECT_TRUE(fs::exists(dir / c.name));
  }

  // The target is empty and could itself be removed, so the refusal can only be due to the link.
  // Afterwards both the link and its target must remain.
  fs::create_directory(dir / "empty-target");
  if (make_folder_link(dir / "empty-target", dir / "link")) {
    auto removed = remove_empty_folder(dir / "link");
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().code, kPrivateNotAFolder) << removed.error().message();
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_TRUE(fs::is_directory(dir / "empty-target"));
  }
}

}  // namespace
