// Volumes, memory and file identity. Windows: GetDiskFreeSpaceExW, GlobalMemoryStatusEx,
// GetFileInformationByHandle. Linux: statvfs, /proc/meminfo, fstat on the open descriptor.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>

#include "platform/os_error.hpp"

namespace ql::platform {

std::expected<std::uint64_t, OsError> free_disk_bytes(const std::filesystem::path& folder);

struct MemoryStatus {
  std::uint64_t total_bytes = 0;
  std::uint64_t available_bytes = 0;
};
std::expected<MemoryStatus, OsError> memory_status();

}  // namespace ql::platform
