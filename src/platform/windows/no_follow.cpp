#include "platform/windows/no_follow.hpp"

#include <cstddef>
#include <cstring>
#include <vector>

namespace ql::platform {
namespace {

// `folder` and `name` joined by one backslash.
std::wstring joined(std::wstring folder, const std::wstring& name) {
  if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
  return folder + name;
}

bool same_path(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// What SetFileInformationByHandle answers for an information class that this system or file
// system does not know.
bool is_unsupported_class(DWORD error) {
  return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
         error == ERROR_INVALID_FUNCTION || error == ERROR_CALL_NOT_IMPLEMENTED;
}

// The folder access that lists and describes a folder; without FILE_SHARE_DELETE in its share
// mode such a handle also keeps the folder from being renamed or removed while it is held.
constexpr DWORD kListFolder = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

}  // namespace

std::expected<UniqueHandle, OsError> open_entry(HANDLE dir, const std::wstring& name,
                                                EntryOpen how) {
  auto base = final_path(dir);
  if (!base) return std::unexpected(base.error());
  UniqueHandle entry(CreateFileW(joined(*base, name).c_str(), how.access | FILE_READ_ATTRIBUTES,
                                 how.share, nullptr, how.disposition,
                                 how.flags | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!entry) return last_failure();
  // The entry must be `name` right inside the folder as it is now: anything else was reached
  // through a link (the folder replaced in between, a name with more than one part, a short
  // alias).
  const auto now = final_path(dir);
  if (!now) return std::unexpected(now.error());
  const auto reached = final_path(entry.get());
  if (!reached) return std::unexpected(reached.error());
  if (!same_path(*reached, joined(*now, name))) return os_failure_code(kErrorStoppedOnLink);
  return entry;
}

std::expected<void, OsError> refuse_reparse_point(HANDLE entry) {
  const auto info = attribute_tag(entry);
  if (!info) return std::unexpected(info.error());
  if (is_reparse_point(*info)) return os_failure_code(kErrorStoppedOnLink);
  return {};
}

std::expected<void, OsError> remove_open_entry(HANDLE entry) {
  // FileDispositionInfoEx (Windows 10 1809 on) with the flags DELETE, POSIX_SEMANTICS and
  // IGNORE_READONLY_ATTRIBUTE: the name goes at once, even while other handles hold the file.
  constexpr auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
  constexpr DWORD kDeleteNowEvenReadOnly = 0x1 | 0x2 | 0x10;
  DWORD flags = kDeleteNowEvenReadOnly;
  if (SetFileInformationByHandle(entry, kDispositionInfoEx, &flags, sizeof flags)) return {};
  const DWORD error = GetLastError();
  // Older systems and other file systems know only the plain removal.
  if (!is_unsupported_class(error)) return os_failure_code(error);
  FILE_DISPOSITION_INFO plain{};
  plain.DeleteFile = TRUE;
  if (!SetFileInformationByHandle(entry, FileDispositionInfo, &plain, sizeof plain))
    return last_failure();
  return {};
}

std::expected<void, OsError> rename_open_entry(HANDLE entry, HANDLE to_dir,
                                               const std::wstring& name) {
  // The new name as the system's own path: "\\?\C:\..." becomes "\??\C:\...".
  auto folder = final_path(to_dir);
  if (!folder) return std::unexpected(folder.error());
  if (folder->rfind(L"\\\\?\\", 0) != 0) return os_failure_code(ERROR_BAD_PATHNAME);
  const std::wstring target = L"\\??\\" + joined(folder->substr(4), name);
  const std::size_t bytes = target.size() * sizeof(wchar_t);
  std::vector<std::byte> buffer(offsetof(FILE_RENAME_INFO, FileName) + bytes + sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(bytes);
  std::memcpy(info->FileName, target.data(), bytes);
  // FileRenameInfoEx (Windows 10 1709 on) with the flags REPLACE_IF_EXISTS and POSIX_SEMANTICS:
  // the name is replaced even while other handles hold the file that had it, as on POSIX.
  constexpr auto kRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
  constexpr DWORD kReplaceEvenWhileOpen = 0x1 | 0x2;
  std::memcpy(buffer.data(), &kReplaceEvenWhileOpen, sizeof kReplaceEvenWhileOpen);
  if (SetFileInformationByHandle(entry, kRenameInfoEx, info, static_cast<DWORD>(buffer.size())))
    return {};
  const DWORD error = GetLastError();
  // Older systems and other file systems know only the plain rename.
  if (!is_unsupported_class(error)) return os_failure_code(error);
  const DWORD plain = 0;
  std::memcpy(buffer.data(), &plain, sizeof plain);
  info->ReplaceIfExists = TRUE;
  if (!SetFileInformationByHandle(entry, FileRenameInfo, info, static_cast<DWORD>(buffer.size())))
    return last_failure();
  return {};
}

std::expected<void, OsError> remove_tree_in(HANDLE dir, const std::wstring& name) {
  auto entry = open_entry(dir, name, {.access = DELETE | kListFolder});
  if (!entry) {
    const auto code = static_cast<DWORD>(entry.error().code);
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {};
    return std::unexpected(entry.error());
  }
  const auto info = attribute_tag(entry->get());
  if (!info) return std::unexpected(info.error());
  std::expected<void, OsError> result;
  if (is_folder(*info) && !is_reparse_point(*info)) {
    // The names are read from the open folder, then each is removed below it.
    std::vector<std::wstring> children;
    std::vector<std::byte> listing(64 * 1024);
    while (GetFileInformationByHandleEx(entry->get(), FileIdBothDirectoryInfo, listing.data(),
                                        static_cast<DWORD>(listing.size()))) {
      std::size_t at = 0;
      while (true) {
        const auto* item = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(listing.data() + at);
        std::wstring child(item->FileName, item->FileNameLength / sizeof(wchar_t));
        if (child != L"." && child != L"..") children.push_back(std::move(child));
        if (item->NextEntryOffset == 0) break;
        at += item->NextEntryOffset;
      }
    }
    if (GetLastError() != ERROR_NO_MORE_FILES) result = last_failure();
    for (const auto& child : children) {
      auto removed = remove_tree_in(entry->get(), child);
      if (!removed && result) result = removed;
    }
  }
  auto removed = remove_open_entry(entry->get());
  if (!removed && result) result = removed;
  return result;
}

std::expected<UniqueHandle, PathOpenError> open_read_without_links(
    const std::filesystem::path& path) {
  const auto fail_at = [](PathPart where, OsError error) {
    return std::unexpected(PathOpenError{where, std::move(error)});
  };
  // Each folder on the way stays open without sharing removal until the file is open, so none
  // can be renamed or replaced by a link after it was checked.
  std::wstring current = path.has_root_directory() ? path.root_path().wstring() : L".";
  UniqueHandle dir(CreateFileW(current.c_str(), kListFolder, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!dir) return fail_at(PathPart::folder, last_os_error());
  std::vector<std::wstring> parts;
  for (const auto& part : path.relative_path()) {
    if (!part.empty() && part != L".") parts.push_back(part.wstring());
  }
  if (parts.empty()) return fail_at(PathPart::leaf, os_error_from_code(kErrorFolderNotSupported));
  std::vector<UniqueHandle> held;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    current = joined(current, parts[i]);
    UniqueHandle next(CreateFileW(
        current.c_str(), kListFolder, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!next) return fail_at(PathPart::folder, last_os_error());
    const auto info = attribute_tag(next.get());
    if (!info) return fail_at(PathPart::folder, info.error());
    if (is_reparse_point(*info))
      return fail_at(PathPart::folder, os_error_from_code(kErrorStoppedOnLink));
    if (!is_folder(*info)) return fail_at(PathPart::folder, os_error_from_code(ERROR_DIRECTORY));
    held.push_back(std::move(dir));
    dir = std::move(next);
  }
  UniqueHandle file(CreateFileW(
      joined(current, parts.back()).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return fail_at(PathPart::leaf, last_os_error());
  if (auto plain = refuse_reparse_point(file.get()); !plain)
    return fail_at(PathPart::leaf, plain.error());
  return file;
}

}  // namespace ql::platform
