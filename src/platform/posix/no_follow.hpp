// File access by open descriptors that never follows a symbolic link (POSIX only): what the
// launcher removes or opens below a folder stays below it, whatever links were planted there.
#pragma once

#include <unistd.h>

#include <expected>
#include <string>
#include <utility>

#include "platform/os_error.hpp"

namespace ql::platform {

// An owned file descriptor, closed when the object ends (header-only, so any unit may hold one).
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  // Gives up ownership: the descriptor is the caller's to close.
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  int fd_ = -1;
};

// Removes the entry `name` of the folder open as `dir` (AT_FDCWD: the working folder) with
// everything below it. A link is removed as a link, never followed; folders are walked by
// descriptors opened with O_NOFOLLOW, so swapping one for a link during the walk does not
// redirect it. An entry that is already gone counts as removed. When some entries cannot be
// removed the walk still removes the rest and answers the first failure it met.
std::expected<void, OsError> remove_tree_at(int dir, const std::string& name);

}  // namespace ql::platform
