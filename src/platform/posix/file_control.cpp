/*
 * Reserves space, locks, flushes and replaces files through raw descriptors that stay the caller's
 * to close. Calls that a signal can interrupt are repeated on EINTR, and two operations have a
 * slower way for file systems that lack the fast one: a plain length change for allocation, and
 * reading and writing for the copy inside the kernel. Descriptors opened here are closed before
 * return.
 */
#include "platform/posix/file_control.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/fd_io.hpp"

namespace ql::platform {

std::expected<void, OsError> reserve_file_space(int fd, std::uint64_t size) {
  // fallocate rejects a length of zero with EINVAL, so an empty reservation succeeds without
  // calling it.
  if (size == 0) return {};
  int rc = 0;
  do {
    rc = ::fallocate(fd, 0, 0, static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return {};
  if (errno != EOPNOTSUPP && errno != ENOSYS) return std::unexpected(last_os_error());
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(last_os_error());
  // The fallback must never cut a file: with `size` 4096, a file of 10000 bytes stays as it is,
  // while one of 100 bytes is extended to 4096.
  if (static_cast<std::uint64_t>(st.st_size) >= size) return {};
  return resize_file(fd, size);
}

std::expected<bool, OsError> try_lock_file(int fd) {
  int rc = 0;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return true;
  if (errno == EWOULDBLOCK) return false;
  return std::unexpected(last_os_error());
}

std::expected<void, OsError> sync_file_system(int fd) {
  // syncfs needs a descriptor open for reading; a folder opened for path operations is not.
  const int readable = ::openat(fd, ".", O_RDONLY | O_CLOEXEC);
  if (readable < 0) return std::unexpected(last_os_error());
  const int rc = ::syncfs(readable);
  // Taken before close, which may overwrite errno.
  const auto error = last_os_error();
  ::close(readable);
  if (rc != 0) return std::unexpected(error);
  return {};
}

namespace {

// Copies the whole content of `from` to `to` (both open, `to` empty).
[[nodiscard]] std::expected<void, OsError> copy_content(int from, int to) {
  while (true) {
    // The null offsets make the kernel use and advance both file positions, which is what lets
    // copy_to_end continue after a partial copy. Each call asks for at most 1 GiB, and 0 means the
    // end of `from`.
    const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, std::size_t{1} << 30, 0);
    if (n > 0) continue;
    if (n == 0) return {};
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
      return std::unexpected(last_os_error());
    }
    break;
  }
  // The kernel cannot copy between these files: read and write from where it stopped.
  return copy_to_end(from, to);
}

}  // namespace

std::expected<void, OsError> replace_with_own_copy_at(int dir, const std::string& name,
                                                      bool keep_content) {
  const std::string temporary = name + ".relink";
  ::unlinkat(dir, temporary.c_str(), 0);
  // O_EXCL guarantees a newly created file, so nothing is written into one that other hard links
  // share.
  const int copy =
      ::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (copy < 0) return std::unexpected(last_os_error());
  std::expected<void, OsError> done;
  if (keep_content) {
    const int source = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (source < 0) {
      done = std::unexpected(last_os_error());
    } else {
      done = copy_content(source, copy);
      ::close(source);
    }
  }
  ::close(copy);
  // The rename swaps the name in one step: whoever opens it gets the old file or the finished new
  // one, never a partial copy. After a failure the old file is still in place and the temporary
  // one is removed.
  if (done && ::renameat(dir, temporary.c_str(), dir, name.c_str()) != 0) {
    done = std::unexpected(last_os_error());
  }
  if (!done) ::unlinkat(dir, temporary.c_str(), 0);
  return done;
}

std::expected<void, OsError> sync_file_data(int fd) {
  int rc = 0;
  do {
    rc = ::fdatasync(fd);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::unexpected(last_os_error());
  return {};
}

}  // namespace ql::platform
