// Private folders and files on Windows: made new (CreateDirectoryW, CREATE_NEW) with a DACL that
// grants the current user alone, never through a reparse point at the name.
#include "platform/private_files.hpp"

#include <windows.h>

#include <limits>

#include "platform/windows/current_user.hpp"

namespace ql::platform {

std::expected<void, OsError> make_private_folder(const std::filesystem::path& path) {
  auto security = PrivateSecurity::for_current_user(PrivateSecurity::Object::folder);
  if (!security) return std::unexpected(security.error());
  // Any entry at the name, a link or junction too, fails with ERROR_ALREADY_EXISTS.
  if (!CreateDirectoryW(path.c_str(), security->attributes())) {
    return std::unexpected(last_os_error());
  }
  return {};
}

std::expected<void, NewFileError> write_new_private_file(const std::filesystem::path& path,
                                                         std::string_view content) {
  auto security = PrivateSecurity::for_current_user(PrivateSecurity::Object::file);
  if (!security) return std::unexpected(NewFileError{NewFileStep::create, security.error()});
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, security->attributes(), CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return std::unexpected(NewFileError{NewFileStep::create, last_os_error()});
  }
  while (!content.empty()) {
    const DWORD chunk = static_cast<DWORD>(
        std::min<std::size_t>(content.size(), std::numeric_limits<DWORD>::max()));
    DWORD put = 0;
    const BOOL ok = WriteFile(file, content.data(), chunk, &put, nullptr);
    if (!ok || put == 0) {
      OsError error = ok ? os_error_from_code(ERROR_WRITE_FAULT) : last_os_error();
      CloseHandle(file);
      return std::unexpected(NewFileError{NewFileStep::write, std::move(error)});
    }
    content.remove_prefix(put);
  }
  if (!CloseHandle(file)) {
    return std::unexpected(NewFileError{NewFileStep::write, last_os_error()});
  }
  return {};
}

std::expected<void, OsError> remove_empty_folder(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::unexpected(last_os_error());
  // RemoveDirectoryW would remove a directory link or junction itself: leave it alone.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return std::unexpected(os_error_from_code(ERROR_DIRECTORY));
  }
  if (!RemoveDirectoryW(path.c_str())) return std::unexpected(last_os_error());
  return {};
}

}  // namespace ql::platform
