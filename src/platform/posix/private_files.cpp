#include "platform/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/posix/atomic_file_at.hpp"
#include "platform/posix/fd_io.hpp"
#include "platform/posix/no_follow.hpp"

namespace ql::platform {

std::expected<void, OsError> make_private_folder(const std::filesystem::path& path) {
  // mkdir never follows a link at the new name: one there fails with EEXIST.
  if (::mkdir(path.c_str(), 0700) != 0) return std::unexpected(last_os_error());
  return {};
}

std::expected<void, NewFileError> write_new_private_file(const std::filesystem::path& path,
                                                         std::string_view content) {
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) return std::unexpected(NewFileError{NewFileStep::create, last_os_error()});
  if (auto written = write_all(file.get(), content); !written) {
    return std::unexpected(NewFileError{NewFileStep::write, written.error()});
  }
  // A failed close may be the first word of a write that did not reach the file.
  if (::close(file.release()) != 0) {
    return std::unexpected(NewFileError{NewFileStep::write, last_os_error()});
  }
  return {};
}

std::expected<void, OsError> replace_private_file(const std::filesystem::path& path,
                                                  std::string_view content) {
  // Opened for reading (not as a path only), so that its mode can be changed through it.
  const std::filesystem::path parent = path.parent_path().empty() ? "." : path.parent_path();
  UniqueFd folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return std::unexpected(last_os_error());
  struct stat st {};
  if (::fstat(folder.get(), &st) != 0) return std::unexpected(last_os_error());
  if (st.st_uid != ::geteuid()) return std::unexpected(os_error_from_code(EPERM));
  if ((st.st_mode & 077) != 0 && ::fchmod(folder.get(), st.st_mode & 0700) != 0)
    return std::unexpected(last_os_error());
  return replace_file_at(folder.get(), path.filename().string(), content, ".tmp", 0600);
}

std::expected<std::optional<std::string>, OsError> read_private_file(
    const std::filesystem::path& path, std::size_t max_bytes) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file) {
    if (errno == ENOENT) return std::optional<std::string>();
    // A link in its place: ELOOP; refused like any other entry that is not our file.
    if (errno == ELOOP) return std::unexpected(os_error_from_code(EPERM));
    return std::unexpected(last_os_error());
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return std::unexpected(last_os_error());
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
    return std::unexpected(os_error_from_code(EPERM));
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes)
    return std::unexpected(os_error_from_code(EFBIG));
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(file.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(last_os_error());
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return std::optional<std::string>(std::move(bytes));
}

std::expected<void, OsError> remove_empty_folder(const std::filesystem::path& path) {
  if (::rmdir(path.c_str()) != 0) return std::unexpected(last_os_error());
  return {};
}

}  // namespace ql::platform
