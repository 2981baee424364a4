/*
 * Turns file work below an open folder into single system calls on a descriptor and an entry name,
 * and answers a failed call with its errno as an OsError. Openers hand the new descriptor to a
 * UniqueFd, so it is closed on every early return. Since errno lasts only until the next failing
 * call, it is read right after the call that set it.
 */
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
  // Judged without following, a link to a folder shows as a link, so it takes the unlink branch
  // below and its target stays untouched.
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
  // Opened for reading, because readdir cannot list through an O_PATH descriptor.
  const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_os_error());
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    // Saved before close, which may overwrite errno. After a successful fdopendir the listing owns
    // the descriptor and closedir closes it.
    const auto error = last_os_error();
    ::close(fd);
    return std::unexpected(error);
  }
  // The names are copied out first: each readdir may reuse its entry, and removing entries during
  // the listing would change the folder being read.
  std::vector<std::string> children;
  while (const dirent* e = ::readdir(listing)) {
    const std::string_view child = e->d_name;
    if (child != "." && child != "..") children.emplace_back(child);
  }
  std::expected<void, OsError> result;
  for (const auto& child : children) {
    // The listing stays open because its descriptor is the base for the children, so each level of
    // nesting holds one descriptor.
    auto removed = remove_tree_at(::dirfd(listing), child);
    if (!removed && result) result = removed;
  }
  ::closedir(listing);
  // The folder's own failure counts only when no child failed. With a child refused by EACCES,
  // this call fails with ENOTEMPTY, and the caller still gets EACCES.
  if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && result) {
    result = std::unexpected(last_os_error());
  }
  return result;
}

namespace {

// Takes the result of an open call directly, while errno still belongs to it.
[[nodiscard]] std::expected<UniqueFd, OsError> owned(int fd) {
  if (fd < 0) return std::unexpected(last_os_error());
  return UniqueFd(fd);
}

[[nodiscard]] std::expected<void, OsError> done(int rc) {
  if (rc != 0) return std::unexpected(last_os_error());
  return {};
}

}  // namespace

std::expected<UniqueFd, OsError> open_folder(const std::filesystem::path& path) {
  return owned(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

std::expected<UniqueFd, OsError> duplicate(int fd) {
  // The copy gets the lowest free number and is closed on exec; a plain dup would leave that flag
  // off.
  return owned(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
}

std::expected<UniqueFd, OsError> open_folder_at(int dir, const std::string& name) {
  // O_DIRECTORY matters here: O_PATH with O_NOFOLLOW alone would succeed on a link and open the
  // link itself.
  return owned(::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

std::expected<void, OsError> make_folder_at(int dir, const std::string& name) {
  // EEXIST also comes back for a file or link of that name, so success does not prove a folder;
  // open_folder_at does.
  if (::mkdirat(dir, name.c_str(), 0755) != 0 && errno != EEXIST) {
    return std::unexpected(last_os_error());
  }
  return {};
}

std::expected<UniqueFd, OsError> open_file_at(int dir, const std::string& name, WriteOpen how) {
  int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC;
  if (how.create) flags |= O_CREAT;
  if (how.truncate) flags |= O_TRUNC;
  if (how.append) flags |= O_APPEND;
  return owned(::openat(dir, name.c_str(), flags, 0644));
}

std::expected<UniqueFd, OsError> open_read_at(int dir, const std::string& name) {
  return owned(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
}

std::expected<void, OsError> remove_entry_at(int dir, const std::string& name) {
  if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
    return std::unexpected(last_os_error());
  }
  return {};
}

std::expected<void, OsError> rename_at(int from_dir, const std::string& from, int to_dir,
                                       const std::string& to) {
  return done(::renameat(from_dir, from.c_str(), to_dir, to.c_str()));
}

// O_NOFOLLOW guards only the last component of a path, so each one gets its own open: for /a/b/c,
// a and b are opened as folders and c as the leaf. The error tells which part failed.
std::expected<UniqueFd, PathOpenError> open_read_without_links(const std::filesystem::path& path) {
  UniqueFd dir(::open(path.is_absolute() ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return std::unexpected(PathOpenError{PathPart::folder, last_os_error()});
  std::vector<std::string> parts;
  for (const auto& part : path.relative_path()) {
    // A trailing slash yields an empty last part, so a/b/ gives a and b.
    if (!part.empty()) parts.push_back(part.string());
  }
  if (parts.empty())
    return std::unexpected(PathOpenError{PathPart::leaf, os_error_from_code(EISDIR)});
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    UniqueFd next(::openat(dir.get(), parts[i].c_str(),
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_PATH));
    if (!next) return std::unexpected(PathOpenError{PathPart::folder, last_os_error()});
    // The move closes the previous folder, only after the next one was opened from it.
    dir = std::move(next);
  }
  UniqueFd file(
      ::openat(dir.get(), parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) return std::unexpected(PathOpenError{PathPart::leaf, last_os_error()});
  return file;
}

std::expected<UniqueFd, OsError> open_read_no_follow(const std::filesystem::path& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) return std::unexpected(last_os_error());
  return file;
}

std::expected<void, OsError> remove_tree(const std::filesystem::path& path) {
  struct stat st {};
  // Needed for its error: remove_tree_at counts a missing entry as success, while a missing path
  // here answers ENOENT.
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(last_os_error());
  return remove_tree_at(AT_FDCWD, path.string());
}

std::expected<UniqueFd, OsError> create_or_empty_no_follow(const std::filesystem::path& path) {
  return owned(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
}

std::expected<UniqueFd, OsError> create_new_no_follow(const std::filesystem::path& path) {
  return owned(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
}

std::expected<UniqueFd, OsError> open_append(const std::filesystem::path& path) {
  return owned(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
}

std::expected<void, OsError> remove_file(const std::filesystem::path& path) {
  return done(::unlink(path.c_str()));
}

}  // namespace ql::platform
