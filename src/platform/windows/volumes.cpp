#include <windows.h>

#include <string>

#include "platform/volumes.hpp"

namespace ql::platform {

// The fixed drives in letter order. Every fixed drive's root counts as writable: a new install
// on it creates "Games\Quellmark" below the root, and the folder check refuses a folder the
// user cannot write to.
std::vector<MountedVolume> mounted_volumes() {
  std::vector<MountedVolume> volumes;
  const DWORD letters = GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    if ((letters & (DWORD{1} << i)) == 0) continue;
    const std::wstring root = {static_cast<wchar_t>(L'A' + i), L':', L'\\'};
    if (GetDriveTypeW(root.c_str()) != DRIVE_FIXED) continue;
    volumes.push_back({.root = std::filesystem::path(root), .user_writable = true});
  }
  return volumes;
}

}  // namespace ql::platform
