#include "install/download/game_folder.hpp"

#include "install/file_stat.hpp"
#include "platform/posix/atomic_file_at.hpp"
#include "platform/posix/fd_io.hpp"
#include "platform/posix/file_control.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace ql::install {

namespace {

using platform::OsError;

std::unexpected<OsError> fail() {
  return std::unexpected(platform::last_os_error());
}
std::unexpected<OsError> fail(int code) {
  return std::unexpected(platform::os_error_from_code(code));
}

EntryInfo info_of(const struct statx& st) {
  EntryInfo info;
  info.regular = S_ISREG(st.stx_mode);
  info.directory = S_ISDIR(st.stx_mode);
  info.link = S_ISLNK(st.stx_mode);
  info.stamp.size = st.stx_size;
  // The same stamp the game-files check reads: birth time where kept, else status change.
  const auto& born = (st.stx_mask & STATX_BTIME) != 0 ? st.stx_btime : st.stx_ctime;
  info.stamp.created = to_filetime(born.tv_sec, born.tv_nsec);
  info.stamp.written = to_filetime(st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec);
  info.allocated = st.stx_blocks * 512;
  info.links = st.stx_nlink;
  return info;
}

constexpr unsigned kStatxMask = STATX_BASIC_STATS | STATX_BTIME;

bool is_parent_piece(std::string_view piece) {
  return piece == "..";
}

// Opens one folder below `dir` without following a link. With `make` a missing folder is
// created and a link or other non-folder entry that is a link is replaced by a folder.
std::expected<UniqueFd, OsError> open_child_folder(int dir, const std::string& piece, bool make) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int fd = ::openat(dir, piece.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return UniqueFd(fd);
    const int err = errno;
    if (!make) return fail(err);
    if (err == ENOENT) {
      if (::mkdirat(dir, piece.c_str(), 0755) != 0 && errno != EEXIST) return fail();
      continue;
    }
    if (err == ELOOP || err == ENOTDIR) {
      struct stat st {};
      if (::fstatat(dir, piece.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail();
      if (!S_ISLNK(st.st_mode)) return fail(ENOTDIR);
      if (::unlinkat(dir, piece.c_str(), 0) != 0 && errno != ENOENT) return fail();
      continue;
    }
    return fail(err);
  }
  return fail(ELOOP);
}

// Copies the whole content of `from` to `to` (both open, `to` empty).
OsResult copy_content(int from, int to) {
  while (true) {
    const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, std::size_t{1} << 30, 0);
    if (n > 0) continue;
    if (n == 0) return {};
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return fail();
    break;
  }
  // The kernel cannot copy between these files: read and write from where it stopped.
  char buffer[65536];
  while (true) {
    const auto n = platform::read_some(from, buffer, sizeof buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return {};
    if (auto written = platform::write_all(to, {buffer, *n}); !written) return written;
  }
}

// Puts a new file with the same content (none with `keep_content` false) in place of the file
// `leaf`, which has other hard links: they keep the old file, untouched by later writes.
OsResult replace_linked_file(int dir, const std::string& leaf, bool keep_content) {
  const std::string temporary = leaf + ".relink";
  ::unlinkat(dir, temporary.c_str(), 0);
  UniqueFd copy(
      ::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!copy) return fail();
  OsResult done;
  if (keep_content) {
    UniqueFd source(::openat(dir, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    done = source ? copy_content(source.get(), copy.get()) : fail();
  }
  if (done && ::renameat(dir, temporary.c_str(), dir, leaf.c_str()) != 0) done = fail();
  if (!done) ::unlinkat(dir, temporary.c_str(), 0);
  return done;
}

}  // namespace

std::vector<std::string_view> name_pieces(std::string_view name) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const auto piece = name.substr(start, end - start);
    if (!piece.empty() && piece != ".") pieces.push_back(piece);
    start = end + 1;
  }
  return pieces;
}

std::filesystem::path join_manifest_path(const std::filesystem::path& game_folder,
                                         std::string_view name) {
  auto path = game_folder;
  for (const auto piece : name_pieces(name)) path /= piece;
  return path;
}

std::expected<GameFolder, OsError> GameFolder::open(const std::filesystem::path& folder,
                                                    bool create) {
  if (create) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(ec.value());
  }
  const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail();
  return GameFolder(folder, UniqueFd(fd));
}

std::expected<UniqueFd, OsError> GameFolder::open_parent(std::string_view name, bool make,
                                                         std::string_view& leaf) const {
  const auto pieces = name_pieces(name);
  if (pieces.empty()) return fail(EINVAL);
  for (const auto piece : pieces) {
    if (is_parent_piece(piece)) return fail(EINVAL);
  }
  UniqueFd dir(::dup(fd_.get()));
  if (!dir) return fail();
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    auto next = open_child_folder(dir.get(), std::string(pieces[i]), make);
    if (!next) return std::unexpected(next.error());
    dir = std::move(*next);
  }
  leaf = pieces.back();
  return dir;
}

OsResult GameFolder::make_folders(std::string_view name, bool include_last) const {
  std::string_view leaf;
  auto dir = open_parent(name, true, leaf);
  if (!dir) return std::unexpected(dir.error());
  if (include_last) {
    auto last = open_child_folder(dir->get(), std::string(leaf), true);
    if (!last) return std::unexpected(last.error());
  }
  return {};
}

std::expected<UniqueFd, OsError> GameFolder::open_append(std::string_view name) const {
  return open_for_writing(name, true, false, true);
}

std::expected<UniqueFd, OsError> GameFolder::open_for_writing(std::string_view name, bool create,
                                                              bool truncate, bool append) const {
  std::string_view leaf_view;
  auto dir = open_parent(name, create, leaf_view);
  if (!dir) return std::unexpected(dir.error());
  const std::string leaf(leaf_view);
  int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC;
  if (create) flags |= O_CREAT;
  // Truncation waits until the file is known to have no other names.
  if (append) flags |= O_APPEND;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int fd = ::openat(dir->get(), leaf.c_str(), flags, 0644);
    if (fd >= 0) {
      UniqueFd file(fd);
      struct stat st {};
      if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return fail(EISDIR);
      if (st.st_nlink <= 1) {
        if (truncate && ::ftruncate(fd, 0) != 0) return fail();
        return file;
      }
      // Shared with other names: write to a copy of its own, never through the shared file.
      file = UniqueFd();
      if (auto replaced = replace_linked_file(dir->get(), leaf, !truncate); !replaced) {
        return std::unexpected(replaced.error());
      }
      continue;
    }
    if (errno != ELOOP || !create) return fail();
    // A link stands where the file belongs: replace it, never write through it.
    if (::unlinkat(dir->get(), leaf.c_str(), 0) != 0 && errno != ENOENT) return fail();
  }
  return fail(ELOOP);
}

std::expected<UniqueFd, OsError> GameFolder::open_read(std::string_view name) const {
  std::string_view leaf_view;
  auto dir = open_parent(name, false, leaf_view);
  if (!dir) return std::unexpected(dir.error());
  const std::string leaf(leaf_view);
  const int fd = ::openat(dir->get(), leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail();
  return UniqueFd(fd);
}

std::expected<std::optional<EntryInfo>, OsError> GameFolder::entry(std::string_view name) const {
  std::string_view leaf_view;
  auto dir = open_parent(name, false, leaf_view);
  if (!dir) {
    if (dir.error().code == ENOENT || dir.error().code == ENOTDIR || dir.error().code == ELOOP) {
      return std::nullopt;
    }
    return std::unexpected(dir.error());
  }
  const std::string leaf(leaf_view);
  struct statx st {};
  if (::statx(dir->get(), leaf.c_str(), AT_SYMLINK_NOFOLLOW, kStatxMask, &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return fail();
  }
  return info_of(st);
}

OsResult GameFolder::rename(std::string_view from, std::string_view to) const {
  std::string_view from_leaf;
  std::string_view to_leaf;
  auto from_dir = open_parent(from, false, from_leaf);
  if (!from_dir) return std::unexpected(from_dir.error());
  auto to_dir = open_parent(to, false, to_leaf);
  if (!to_dir) return std::unexpected(to_dir.error());
  if (::renameat(from_dir->get(), std::string(from_leaf).c_str(), to_dir->get(),
                 std::string(to_leaf).c_str()) != 0) {
    return fail();
  }
  return {};
}

OsResult GameFolder::replace_file(std::string_view name, std::string_view content,
                                  std::string_view temp_suffix) const {
  std::string_view leaf;
  auto dir = open_parent(name, false, leaf);
  if (!dir) return std::unexpected(dir.error());
  return platform::replace_file_at(dir->get(), std::string(leaf), content, temp_suffix);
}

OsResult GameFolder::remove_tree(std::string_view name) const {
  std::string_view leaf;
  auto dir = open_parent(name, false, leaf);
  if (!dir) {
    if (dir.error().code == ENOENT) return {};
    return std::unexpected(dir.error());
  }
  return platform::remove_tree_at(dir->get(), std::string(leaf));
}

std::expected<UniqueFd, OsError> GameFolder::lock_file(std::string_view name) const {
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto file = open_write(name, true);
    if (!file) return file;
    auto locked = platform::try_lock_file(file->get());
    if (!locked) return std::unexpected(locked.error());
    if (!*locked) return fail(EWOULDBLOCK);
    // The holder before us may have removed the file after we opened it: the lock only counts
    // when the name still leads to the locked file.
    struct stat held {};
    struct stat named {};
    std::string_view leaf;
    auto dir = open_parent(name, false, leaf);
    if (!dir) return std::unexpected(dir.error());
    if (::fstat(file->get(), &held) != 0) return fail();
    if (::fstatat(dir->get(), std::string(leaf).c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_ino == held.st_ino && named.st_dev == held.st_dev) {
      return file;
    }
  }
  return fail(EWOULDBLOCK);
}

OsResult GameFolder::sync() const {
  // syncfs needs a descriptor open for reading; the folder's own one is for path operations.
  UniqueFd folder(::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return fail();
  return platform::sync_file_system(folder.get());
}

std::expected<FileStamp, OsError> stamp_of(int fd) {
  struct statx st {};
  if (::statx(fd, "", AT_EMPTY_PATH, kStatxMask, &st) != 0) return fail();
  return info_of(st).stamp;
}

std::string install_io_error_message(const OsError& error) {
  switch (error.code) {
    case EACCES:
    case EPERM:
      return "The launcher cannot write to the installation folder. Choose a folder you can "
             "write to.";
    case ENOSPC:
    case EDQUOT:
      return "The disk is full. Free some space and resume the installation.";
    default:
      return "Could not write the game files: " + error.message();
  }
}

}  // namespace ql::install
