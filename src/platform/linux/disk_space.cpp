/*
 * Reports the free space for a path that may not exist yet by climbing to its nearest existing
 * ancestor.
 */
#include <sys/statvfs.h>

#include <cerrno>
#include <system_error>

#include "platform/disk_space.hpp"

namespace ql::platform {

std::expected<std::uint64_t, OsError> free_disk_bytes(const std::filesystem::path& path) {
  auto probe = path;
  while (true) {
    struct statvfs vfs {};
    if (::statvfs(probe.c_str(), &vfs) == 0) {
      // f_bavail counts blocks open to unprivileged users, in f_frsize units: 1000 blocks of 4096
      // give 4096000 bytes.
      return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    }
    if (errno != ENOENT || !probe.has_parent_path() || probe.parent_path() == probe) {
      return std::unexpected(last_os_error());
    }
    probe = probe.parent_path();
  }
}

}  // namespace ql::platform
