// The mounted volumes a game could be installed on. Linux: the real file systems mounted
// read-write (/proc/self/mounts), each with whether the calling user may write at its root.
// Windows: the fixed drives (GetLogicalDrives, GetDriveTypeW) in letter order, their roots.
#pragma once

#include <filesystem>
#include <vector>

namespace ql::platform {

struct MountedVolume {
  std::filesystem::path root;
  bool user_writable = false;  // the user may create entries in the root folder
};

// In the order the system lists them; empty when the list cannot be read.
std::vector<MountedVolume> mounted_volumes();

}  // namespace ql::platform
