#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/atomic_file.hpp"
#include "platform/posix/atomic_file_at.hpp"
#include "platform/posix/fd_io.hpp"
#include "platform/posix/no_follow.hpp"

namespace ql::platform {

std::expected<void, OsError> replace_file_at(int dir, const std::string& name,
                                             std::string_view content, std::string_view temp_suffix,
                                             unsigned mode) {
  const std::string temporary = name + std::string(temp_suffix);
  // A leftover temporary file (or a link planted in its place) goes first; O_EXCL then refuses
  // to write through anything that appears at the name in between, or that could not be
  // removed (the create fails with EEXIST).
  ::unlinkat(dir, temporary.c_str(), 0);
  UniqueFd file(
      ::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!file) return std::unexpected(last_os_error());
  auto written = write_all(file.get(), content);
  if (written && ::fsync(file.get()) != 0) written = std::unexpected(last_os_error());
  if (written && ::close(file.release()) != 0) written = std::unexpected(last_os_error());
  if (written && ::renameat(dir, temporary.c_str(), dir, name.c_str()) != 0) {
    written = std::unexpected(last_os_error());
  }
  if (!written) {
    ::unlinkat(dir, temporary.c_str(), 0);
    return written;
  }
  // The rename is an entry of the folder: flushing the folder makes it survive a power cut.
  // `dir` may be open for path operations only, so the folder is opened again for reading.
  UniqueFd folder(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder || ::fsync(folder.get()) != 0) return std::unexpected(last_os_error());
  return {};
}

namespace {

[[nodiscard]] std::expected<void, OsError> replace_with_mode(const std::filesystem::path& target,
                                                             std::string_view content,
                                                             std::string_view temp_suffix,
                                                             unsigned mode) {
  const auto folder = target.has_parent_path() ? target.parent_path() : ".";
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return std::unexpected(last_os_error());
  return replace_file_at(dir.get(), target.filename().string(), content, temp_suffix, mode);
}

}  // namespace

std::expected<void, OsError> replace_file(const std::filesystem::path& target,
                                          std::string_view content, std::string_view temp_suffix) {
  return replace_with_mode(target, content, temp_suffix, 0644);
}

std::expected<void, OsError> replace_executable(const std::filesystem::path& target,
                                                std::string_view content,
                                                std::string_view temp_suffix) {
  return replace_with_mode(target, content, temp_suffix, 0755);
}

}  // namespace ql::platform
