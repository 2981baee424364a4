// Opening entries without following reparse points (Windows only). An entry below an open folder
// is reached through the folder's own final path with FILE_FLAG_OPEN_REPARSE_POINT, and the
// handle's final path is then checked to be that folder's path and the name: a folder swapped for
// a link in between, a name that is not one plain entry or a short alias is refused as a link
// (ERROR_STOPPED_ON_SYMLINK).
#pragma once

#include <windows.h>

#include <expected>
#include <filesystem>
#include <string>

#include "platform/file.hpp"
#include "platform/os_error.hpp"
#include "platform/windows/file_io.hpp"

namespace ql::platform {

struct EntryOpen {
  DWORD access = 0;
  DWORD disposition = OPEN_EXISTING;
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;  // folders open too; never follows the entry
  DWORD share = kShareAll;
};

// Opens the entry `name` (UTF-16) of the open folder `dir` itself, even when it is a link.
[[nodiscard]] std::expected<UniqueHandle, OsError> open_entry(HANDLE dir, const std::wstring& name,
                                                              EntryOpen how);

// Whether the attributes are those of a reparse point (a link, a junction or any other kind).
inline bool is_reparse_point(const FILE_ATTRIBUTE_TAG_INFO& info) {
  return (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}
inline bool is_folder(const FILE_ATTRIBUTE_TAG_INFO& info) {
  return (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Fails with ERROR_STOPPED_ON_SYMLINK when the open entry is a reparse point.
[[nodiscard]] std::expected<void, OsError> refuse_reparse_point(HANDLE entry);

// Marks the open entry for removal (it goes when its last handle closes; POSIX semantics and a
// read-only file too where the file system allows). The handle needs DELETE access.
[[nodiscard]] std::expected<void, OsError> remove_open_entry(HANDLE entry);

// Renames the open entry to `name` in the open folder `to_dir`, replacing what is there. The
// handle needs DELETE access.
[[nodiscard]] std::expected<void, OsError> rename_open_entry(HANDLE entry, HANDLE to_dir,
                                                             const std::wstring& name);

// Removes the entry `name` of `dir` with everything below it (platform/folder.hpp).
[[nodiscard]] std::expected<void, OsError> remove_tree_in(HANDLE dir, const std::wstring& name);

// Opens `path` for reading one component at a time, never following a reparse point
// (File::open_read_without_links).
[[nodiscard]] std::expected<UniqueHandle, PathOpenError> open_read_without_links(
    const std::filesystem::path& path);

}  // namespace ql::platform
