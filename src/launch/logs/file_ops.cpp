/*
 * Copies a single regular file and removes a folder tree, refusing to copy through a symbolic
 * link. Both report the operating system's error, while the copy returns false for a source it
 * passes over on purpose.
 */
#include "launch/logs/file_ops.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/posix/fd_io.hpp"
#include "platform/posix/no_follow.hpp"

namespace ql::launch::logs {
namespace {

using platform::OsError;
using platform::UniqueFd;

std::unexpected<OsError> last_error() {
  return std::unexpected(platform::last_os_error());
}

}  // namespace

std::expected<void, OsError> remove_tree_no_follow(const std::filesystem::path& path) {
  struct stat st {};
  // Makes a missing path an error before any removal starts; lstat also finds a link whose target
  // is gone.
  if (::lstat(path.c_str(), &st) != 0) return last_error();
  return platform::remove_tree_at(AT_FDCWD, path.string());
}

std::expected<bool, OsError> copy_regular_file_no_follow(
    const std::filesystem::path& source, const std::filesystem::path& target,
    std::optional<std::filesystem::file_time_type> not_before) {
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the type check below then
  // turns it away.
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!in) {
    if (errno == ELOOP) return false;  // a symbolic link: never copied through
    return last_error();
  }
  struct stat st {};
  // Asks the open descriptor, so type and time belong to the file being copied even if the path
  // changes meanwhile.
  if (::fstat(in.get(), &st) != 0) return last_error();
  if (!S_ISREG(st.st_mode)) return false;
  if (not_before) {
    const std::chrono::sys_time<std::chrono::nanoseconds> written_sys(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec));
    const auto written = std::chrono::file_clock::from_sys(written_sys);
    // A file written exactly at the limit is still copied.
    if (written < *not_before) return false;
  }
  // Replace whatever is at the target (a link included) instead of writing through it.
  if (::unlink(target.c_str()) != 0 && errno != ENOENT) return last_error();
  UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!out) return last_error();
  if (auto copied = platform::copy_to_end(in.get(), out.get()); !copied) {
    return std::unexpected(copied.error());
  }
  return true;
}

}  // namespace ql::launch::logs
