// Free space on a volume. Windows: GetDiskFreeSpaceExW; Linux: statvfs.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>

#include "platform/os_error.hpp"

namespace ql::platform {

// Bytes the calling user may still write on the volume that holds `path`; a path that does not
// exist yet is answered for its nearest existing ancestor (the folder it will be made in).
[[nodiscard]] std::expected<std::uint64_t, OsError> free_disk_bytes(
    const std::filesystem::path& path);

}  // namespace ql::platform
