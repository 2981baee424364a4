// File access by open descriptors that never follows a symbolic link (POSIX only): what the
// launcher removes or opens below a folder stays below it, whatever links were planted there.
#pragma once

#include <unistd.h>

#include <expected>
#include <filesystem>
#include <string>
#include <utility>

#include "platform/file.hpp"
#include "platform/folder.hpp"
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
[[nodiscard]] std::expected<void, OsError> remove_tree_at(int dir, const std::string& name);

// Opens the folder at `path` as a descriptor to reach entries below it (links on the path are
// followed: the caller chose the folder).
[[nodiscard]] std::expected<UniqueFd, OsError> open_folder(const std::filesystem::path& path);

// A second descriptor of the same open folder or file.
[[nodiscard]] std::expected<UniqueFd, OsError> duplicate(int fd);

// The folder `name` of the folder open as `dir`; a link there fails with ELOOP or ENOTDIR.
[[nodiscard]] std::expected<UniqueFd, OsError> open_folder_at(int dir, const std::string& name);

// Makes the folder `name` in the folder open as `dir`; one that exists already counts as made.
[[nodiscard]] std::expected<void, OsError> make_folder_at(int dir, const std::string& name);

// Opens the file `name` of the folder open as `dir` for writing (platform/folder.hpp's
// WriteOpen); a link there fails with ELOOP.
[[nodiscard]] std::expected<UniqueFd, OsError> open_file_at(int dir, const std::string& name,
                                                            WriteOpen how);

// Opens the file `name` of the folder open as `dir` for reading; a link there fails with ELOOP.
[[nodiscard]] std::expected<UniqueFd, OsError> open_read_at(int dir, const std::string& name);

// Removes the entry `name` (not a folder) of the folder open as `dir`; a link is removed, not
// followed. An entry that is already gone counts as removed.
[[nodiscard]] std::expected<void, OsError> remove_entry_at(int dir, const std::string& name);

// Renames `from` in the folder open as `from_dir` to `to` in `to_dir`, replacing `to`.
[[nodiscard]] std::expected<void, OsError> rename_at(int from_dir, const std::string& from,
                                                     int to_dir, const std::string& to);

// Opens `path` for reading one component at a time from "/" (absolute) or the working folder,
// never following a link: a link that appears on the path makes the open fail (ELOOP or
// ENOTDIR) instead of being followed. The file is opened non-blocking, so a pipe never hangs.
[[nodiscard]] std::expected<UniqueFd, PathOpenError> open_read_without_links(
    const std::filesystem::path& path);

// Makes a new empty file at `path`, or empties the file there; a link there fails (ELOOP).
[[nodiscard]] std::expected<UniqueFd, OsError> create_or_empty_no_follow(
    const std::filesystem::path& path);

// Makes a new file at `path`; fails with EEXIST when any entry (a link too) is there.
[[nodiscard]] std::expected<UniqueFd, OsError> create_new_no_follow(
    const std::filesystem::path& path);

// Opens the file at `path` for appending, making it when it is missing.
[[nodiscard]] std::expected<UniqueFd, OsError> open_append(const std::filesystem::path& path);

// Opens the file at `path` for reading; a link at its end is not followed (ELOOP).
[[nodiscard]] std::expected<UniqueFd, OsError> open_read_no_follow(
    const std::filesystem::path& path);

}  // namespace ql::platform
