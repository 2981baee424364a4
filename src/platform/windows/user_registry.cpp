/*
 * Deletes a key tree of the current user and tells an absent key apart from a failure.
 */
#include "platform/windows/user_registry.hpp"

#include <windows.h>

#include <string>

namespace ql::platform {

std::expected<RemoveOutcome, OsError> CurrentUserRegistry::remove_tree(std::wstring_view subkey) {
  if (subkey.empty() || subkey.find(L'\0') != std::wstring_view::npos) {
    return std::unexpected(os_error_from_code(ERROR_INVALID_PARAMETER));
  }
  // RegDeleteTreeW reads up to the first NUL; without the check above, "A\0B" would delete all of
  // "A".
  const std::wstring name(subkey);
  const LSTATUS status = RegDeleteTreeW(HKEY_CURRENT_USER, name.c_str());
  if (status == ERROR_SUCCESS) return RemoveOutcome::removed;
  if (status == ERROR_FILE_NOT_FOUND) return RemoveOutcome::not_found;
  return std::unexpected(os_error_from_code(static_cast<int>(status)));
}

}  // namespace ql::platform
