#include <windows.h>

#include "platform/file_facts.hpp"

namespace ql::platform {
namespace {

std::uint64_t join(DWORD high, DWORD low) {
  return (std::uint64_t{high} << 32) | low;
}

}  // namespace

std::expected<FileFacts, OsError> file_facts(const std::filesystem::path& path, Links links) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;  // folders open too
  if (links == Links::described) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, flags, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return std::unexpected(os_error_from_code(static_cast<int>(GetLastError())));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL ok = GetFileInformationByHandle(file, &info);
  const DWORD error = GetLastError();
  CloseHandle(file);
  if (!ok) return std::unexpected(os_error_from_code(static_cast<int>(error)));
  FileFacts facts;
  facts.is_link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  facts.is_dir = !facts.is_link && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  facts.is_regular = !facts.is_link && !facts.is_dir;
  facts.stamp.size = join(info.nFileSizeHigh, info.nFileSizeLow);
  facts.stamp.created = join(info.ftCreationTime.dwHighDateTime, info.ftCreationTime.dwLowDateTime);
  facts.stamp.written =
      join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime);
  facts.volume = info.dwVolumeSerialNumber;
  facts.file_index = join(info.nFileIndexHigh, info.nFileIndexLow);
  facts.links = info.nNumberOfLinks;
  facts.allocated = facts.stamp.size;  // the allocation size needs another query; not used here
  return facts;
}

}  // namespace ql::platform
