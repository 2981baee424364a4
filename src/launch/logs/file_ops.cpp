#include "launch/logs/file_ops.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

namespace ql::launch::logs {
namespace {

using platform::OsError;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

std::unexpected<OsError> last_error() {
  return std::unexpected(platform::last_os_error());
}

// Empties the directory open as `dir` (taken over), removing links as links.
std::expected<void, OsError> empty_directory(int dir_fd) {
  DIR* dir = ::fdopendir(dir_fd);
  if (dir == nullptr) {
    const auto error = platform::last_os_error();
    ::close(dir_fd);
    return std::unexpected(error);
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  std::expected<void, OsError> result;
  for (const auto& name : names) {
    struct stat st {};
    if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      result = last_error();
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      const int child =
          ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) {
        result = last_error();
        continue;
      }
      if (auto emptied = empty_directory(child); !emptied) {
        result = emptied;
        continue;
      }
      if (::unlinkat(::dirfd(dir), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        result = last_error();
      }
    } else if (::unlinkat(::dirfd(dir), name.c_str(), 0) != 0 && errno != ENOENT) {
      result = last_error();
    }
  }
  ::closedir(dir);
  return result;
}

}  // namespace

std::expected<void, OsError> remove_tree_no_follow(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return last_error();
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0) return last_error();
    return {};
  }
  const int dir = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return last_error();
  if (auto emptied = empty_directory(dir); !emptied) return emptied;
  if (::rmdir(path.c_str()) != 0) return last_error();
  return {};
}

std::expected<bool, OsError> copy_regular_file_no_follow(
    const std::filesystem::path& source, const std::filesystem::path& target,
    std::optional<std::filesystem::file_time_type> not_before) {
  Fd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!in) {
    if (errno == ELOOP) return false;  // a symbolic link: never copied through
    return last_error();
  }
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return last_error();
  if (!S_ISREG(st.st_mode)) return false;
  if (not_before) {
    const std::chrono::sys_time<std::chrono::nanoseconds> written_sys(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec));
    const auto written = std::chrono::file_clock::from_sys(written_sys);
    if (written < *not_before) return false;
  }
  // Replace whatever is at the target (a link included) instead of writing through it.
  if (::unlink(target.c_str()) != 0 && errno != ENOENT) return last_error();
  Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!out) return last_error();
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(in.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (got == 0) break;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(out.get(), buffer + done, static_cast<std::size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        return last_error();
      }
      done += put;
    }
  }
  return true;
}

}  // namespace ql::launch::logs
