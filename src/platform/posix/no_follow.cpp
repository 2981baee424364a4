#include "platform/posix/no_follow.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

namespace ql::platform {

std::expected<void, OsError> remove_tree_at(int dir, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(last_os_error());
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
      return std::unexpected(last_os_error());
    }
    return {};
  }
  const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_os_error());
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    const auto error = last_os_error();
    ::close(fd);
    return std::unexpected(error);
  }
  std::vector<std::string> children;
  while (const dirent* e = ::readdir(listing)) {
    const std::string_view child = e->d_name;
    if (child != "." && child != "..") children.emplace_back(child);
  }
  std::expected<void, OsError> result;
  for (const auto& child : children) {
    auto removed = remove_tree_at(::dirfd(listing), child);
    if (!removed && result) result = removed;
  }
  ::closedir(listing);
  if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && result) {
    result = std::unexpected(last_os_error());
  }
  return result;
}

}  // namespace ql::platform
