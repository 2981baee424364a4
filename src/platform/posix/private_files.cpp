#include "platform/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::expected<void, OsError> remove_empty_folder(const std::filesystem::path& path) {
  if (::rmdir(path.c_str()) != 0) return std::unexpected(last_os_error());
  return {};
}

}  // namespace ql::platform
