// Removing a previous launcher's keys from HKEY_CURRENT_USER (Windows only).
#include "platform/windows/user_registry.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using ql::platform::CurrentUserRegistry;
using ql::platform::RemoveOutcome;

// A key that cannot be opened for any reason, not just a missing one, counts as absent.
bool registry_key_exists(const std::wstring& subkey) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, subkey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(key);
  return true;
}

// RegCreateKeyExW also creates missing parents, so one call builds a nested path. A failed ASSERT
// leaves only this helper; the calling test goes on.
void make_registry_key_with_value(const std::wstring& subkey) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, subkey.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  const wchar_t value[] = L"corvelhalvor";
  // The size is in bytes and includes the terminator: 13 wide characters of 2 bytes give 26.
  RegSetValueExW(key, L"Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(value), sizeof(value));
  RegCloseKey(key);
}

TEST(CurrentUserRegistry, RemovesAKeyWithItsValuesAndSubkeysOnce) {
  const std::wstring root = L"Software\\ql-registry-test-" + std::to_wstring(GetCurrentProcessId());
  // The sibling's name starts with the root's full name, so a removal that matched by prefix would
  // delete it too.
  const std::wstring sibling = root + L"-sibling";
  make_registry_key_with_value(root);
  make_registry_key_with_value(root + L"\\shell\\open\\command");
  make_registry_key_with_value(sibling);

  CurrentUserRegistry registry;
  EXPECT_EQ(registry.remove_tree(root).value(), RemoveOutcome::removed);
  EXPECT_FALSE(registry_key_exists(root));
  EXPECT_TRUE(registry_key_exists(sibling)) << "a key beside it went too";
  EXPECT_EQ(registry.remove_tree(root).value(), RemoveOutcome::not_found);
  EXPECT_EQ(registry.remove_tree(sibling).value(), RemoveOutcome::removed);
}

TEST(CurrentUserRegistry, NeverRemovesTheWholeUserHive) {
  CurrentUserRegistry registry;
  // An empty subkey would mean HKEY_CURRENT_USER itself, and the 10-character name cut at its NUL
  // would mean all of "Software"; both must be refused.
  for (const std::wstring& subkey : {std::wstring(), std::wstring(L"Software\0x", 10)}) {
    auto removed = registry.remove_tree(subkey);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().code, ERROR_INVALID_PARAMETER);
  }
  EXPECT_TRUE(registry_key_exists(L"Software"));
}

}  // namespace
