/*
 * Tells how many bytes the calling user may still write at a path, which need not exist yet.
 */
#include <windows.h>

#include "platform/disk_space.hpp"

namespace ql::platform {

std::expected<std::uint64_t, OsError> free_disk_bytes(const std::filesystem::path& path) {
  auto probe = path;
  while (true) {
    ULARGE_INTEGER available{};
    if (GetDiskFreeSpaceExW(probe.c_str(), &available, nullptr, nullptr)) {
      return static_cast<std::uint64_t>(available.QuadPart);
    }
    const DWORD error = GetLastError();
    const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                         error == ERROR_INVALID_NAME || error == ERROR_DIRECTORY;
    // Only a missing or unsuitable path is retried one level up. With just C:\games present,
    // C:\games\new\x is asked third time lucky; the root, its own parent, ends the climb.
    if (!missing || !probe.has_parent_path() || probe.parent_path() == probe) {
      return std::unexpected(os_error_from_code(static_cast<int>(error)));
    }
    probe = probe.parent_path();
  }
}

}  // namespace ql::platform
