#include "platform/posix/file_control.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/fd_io.hpp"

namespace ql::platform {

std::expected<void, OsError> reserve_file_space(int fd, std::uint64_t size) {
  if (size == 0) return {};
  int rc = 0;
  do {
    rc = ::fallocate(fd, 0, 0, static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return {};
  if (errno != EOPNOTSUPP && errno != ENOSYS) return std::unexpected(last_os_error());
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(last_os_error());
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
  if (::syncfs(fd) != 0) return std::unexpected(last_os_error());
  return {};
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
