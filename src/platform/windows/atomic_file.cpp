#include <windows.h>

#include <limits>
#include <string>

#include "platform/atomic_file.hpp"

namespace ql::platform {
namespace {

std::unexpected<OsError> fail() {
  return std::unexpected(last_os_error());
}

[[nodiscard]] std::expected<void, OsError> write_and_flush(HANDLE file, std::string_view content) {
  while (!content.empty()) {
    const DWORD chunk = static_cast<DWORD>(
        std::min<std::size_t>(content.size(), std::numeric_limits<DWORD>::max()));
    DWORD put = 0;
    if (!WriteFile(file, content.data(), chunk, &put, nullptr)) return fail();
    if (put == 0) return std::unexpected(os_error_from_code(ERROR_WRITE_FAULT));
    content.remove_prefix(put);
  }
  if (!FlushFileBuffers(file)) return fail();
  return {};
}

}  // namespace

std::expected<void, OsError> replace_file(const std::filesystem::path& target,
                                          std::string_view content, std::string_view temp_suffix) {
  std::filesystem::path temporary = target;
  temporary += std::wstring(temp_suffix.begin(), temp_suffix.end());
  // A reparse point at the temporary name is removed as itself, then CREATE_NEW refuses to
  // write through anything that appears there in between.
  DeleteFileW(temporary.c_str());
  HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail();
  auto written = write_and_flush(file, content);
  CloseHandle(file);
  if (written && !MoveFileExW(temporary.c_str(), target.c_str(),
                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    written = fail();
  }
  if (!written) DeleteFileW(temporary.c_str());
  return written;
}

std::expected<void, OsError> replace_executable(const std::filesystem::path& target,
                                                std::string_view content,
                                                std::string_view temp_suffix) {
  // A running program may be renamed but not written over: it steps aside first and comes back
  // when the new file cannot be put in its place.
  std::filesystem::path aside = target;
  aside += L".old";
  DeleteFileW(aside.c_str());
  const bool moved = MoveFileExW(target.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
  auto replaced = replace_file(target, content, temp_suffix);
  if (!replaced && moved) MoveFileExW(aside.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
  return replaced;
}

}  // namespace ql::platform
