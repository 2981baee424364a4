/*
 * Lists the mounted file systems that may hold user data, with a flag telling whether this user
 * can write at the root of each. Each line of the mount table is split into fields, filtered by
 * type and options, and only then is the mount point decoded and probed. If the table cannot be
 * opened, the list is empty.
 */
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/volumes.hpp"

namespace ql::platform {

namespace {

// File systems that hold no user data: kernel views, memory-backed and container layers.
bool pseudo_file_system(std::string_view type) {
  static const std::set<std::string, std::less<>> kPseudo = {
      "proc",        "sysfs",          "devtmpfs",    "devpts",   "tmpfs",
      "cgroup",      "cgroup2",        "pstore",      "bpf",      "securityfs",
      "debugfs",     "tracefs",        "configfs",    "fusectl",  "mqueue",
      "hugetlbfs",   "autofs",         "binfmt_misc", "efivarfs", "ramfs",
      "rpc_pipefs",  "nsfs",           "overlay",     "squashfs", "iso9660",
      "fuse.portal", "fuse.gvfsd-fuse"};
  return kPseudo.contains(type);
}

// /proc/self/mounts writes blanks, tabs, line feeds and backslashes as octal escapes.
std::string unescape_mount_field(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // In "My\040Disk" the digits 040 are octal for 32, a blank. A backslash without three octal
    // digits after it is kept as it stands, and the digit check keeps std::stoi from throwing.
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string_view digits = field.substr(i + 1, 3);
      if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string_view::npos) {
        out.push_back(static_cast<char>(std::stoi(std::string(digits), nullptr, 8)));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

// Compares whole options, so "errors=remount-ro" does not count as "ro".
bool read_only(std::string_view options) {
  std::size_t start = 0;
  while (start <= options.size()) {
    const std::size_t end = std::min(options.find(',', start), options.size());
    if (options.substr(start, end - start) == "ro") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::vector<MountedVolume> mounted_volumes() {
  std::vector<MountedVolume> volumes;
  std::ifstream mounts("/proc/self/mounts");
  std::string line;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string device, root, type, options;
    if (!(fields >> device >> root >> type >> options)) continue;
    if (pseudo_file_system(type) || read_only(options)) continue;
    MountedVolume volume{.root = unescape_mount_field(root), .user_writable = false};
    // Needs the decoded path. Creating entries in a folder takes both write and search permission.
    volume.user_writable = ::access(volume.root.c_str(), W_OK | X_OK) == 0;
    volumes.push_back(std::move(volume));
  }
  return volumes;
}

}  // namespace ql::platform
