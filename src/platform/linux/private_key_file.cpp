/*
 * Reads or creates a fixed-size secret key in a private folder. Both entry points first open and
 * check the folder, then work relative to that descriptor, so replacing the folder's path midway
 * does not redirect them. Reading checks owner, type, mode and size on the opened file before
 * taking any bytes. Creation runs only when no key was found, and fills a temporary file that is
 * then linked under the final name. If another creator links first, its key is read back and
 * returned in place of the new one.
 */
#include "platform/linux/private_key_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstddef>
#include <string>
#include <system_error>

#include "platform/posix/no_follow.hpp"
#include "platform/random.hpp"

namespace ql::platform {
namespace {

namespace fs = std::filesystem;

// For objects that exist but break the privacy rules. The fixed EPERM sets these apart from system
// failures, which keep their own errno through failed.
OsError refused(const fs::path& path, const std::string& why) {
  return OsError{EPERM, "refused " + path.string() + ": " + why};
}

// Takes errno before building any text, since allocation may change it. Callers must not make
// another system call between the failure and this one.
OsError failed(const fs::path& path, const std::string& what) {
  OsError error = last_os_error();
  error.description = what + " " + path.string() + ": " + error.description;
  return error;
}

// The owner, type and mode checks shared by the folder and the file.
[[nodiscard]] std::expected<void, OsError> check_private(int fd, const fs::path& path,
                                                         bool folder) {
  struct stat st {};
  // Inspects the open descriptor, not the path, so the verdict holds for the very object that is
  // used afterwards.
  if (::fstat(fd, &st) != 0) return std::unexpected(failed(path, "cannot inspect"));
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
    return std::unexpected(refused(path, folder ? "not a folder" : "not a regular file"));
  }
  if (st.st_uid != ::geteuid()) return std::unexpected(refused(path, "owned by another user"));
  // Any group or other bit is enough to refuse: 0640 leaves 040, while 0600 and 0700 leave 0.
  if ((st.st_mode & 077) != 0) {
    // to_chars writes no terminator, so the array starts zeroed and its last byte is held back.
    // Mode 0640 becomes "640", shown as 0640.
    char mode[8] = {};
    std::to_chars(mode, mode + sizeof mode - 1, st.st_mode & 07777, 8);
    return std::unexpected(refused(path, std::string("open to other users (mode 0") + mode + ")"));
  }
  return {};
}

// Opens `path` without following a link at its last component; ELOOP (and, for folders, the
// ENOTDIR some kernels give for a link) becomes a refusal naming the link.
[[nodiscard]] std::expected<UniqueFd, OsError> open_no_follow(int dir, const fs::path& path,
                                                              const char* name, int flags) {
  UniqueFd fd(::openat(dir, name, flags | O_NOFOLLOW | O_CLOEXEC));
  if (fd) return fd;
  // Saved because fstatat may overwrite errno, and restored below for failed to report.
  const int error = errno;
  struct stat st {};
  // Neither code proves a link at the last component: ELOOP can come from links earlier in the
  // path, and ENOTDIR from an ordinary file. The entry itself is therefore inspected before a link
  // is named as the reason.
  if ((error == ELOOP || error == ENOTDIR) && ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(st.st_mode)) {
    return std::unexpected(refused(path, "a symbolic link"));
  }
  errno = error;
  return std::unexpected(failed(path, "cannot open"));
}

// The folder, checked; none when it does not exist and `create` is false.
[[nodiscard]] std::expected<std::optional<UniqueFd>, OsError> open_folder(const fs::path& folder,
                                                                          bool create) {
  bool made = false;
  if (create) {
    std::error_code ec;
    fs::create_directories(folder.parent_path(), ec);
    if (ec) {
      return std::unexpected(OsError{
          ec.value(), "cannot create " + folder.parent_path().string() + ": " + ec.message()});
    }
    // The last folder is made separately from its parents so that it starts at 0700 and so that it
    // is known who made it. A folder that already existed is checked below but its mode is left
    // alone.
    if (::mkdir(folder.c_str(), 0700) == 0) {
      made = true;
    } else if (errno != EEXIST) {
      return std::unexpected(failed(folder, "cannot create"));
    }
  }
  auto fd = open_no_follow(AT_FDCWD, folder, folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (!fd) {
    // Absence is a normal answer for a reader; after a create it means the folder has gone again,
    // which is an error.
    if (!create && fd.error().code == ENOENT) return std::optional<UniqueFd>();
    return std::unexpected(fd.error());
  }
  // The umask may have narrowed the mode further than 0700; what we made is ours to set.
  if (made && ::fchmod(fd->get(), 0700) != 0) return std::unexpected(failed(folder, "cannot set"));
  if (auto ok = check_private(fd->get(), folder, true); !ok) return std::unexpected(ok.error());
  return std::optional<UniqueFd>(std::move(*fd));
}

[[nodiscard]] std::expected<void, OsError> read_exactly(int fd, std::span<std::uint8_t> out,
                                                        const fs::path& path) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(failed(path, "cannot read"));
    // The size was checked beforehand, so an early end means the file shrank in between.
    if (n == 0)
      return std::unexpected(OsError{EBADMSG, "the key file " + path.string() + " is damaged"});
    done += static_cast<std::size_t>(n);
  }
  return {};
}

[[nodiscard]] std::expected<void, OsError> write_all(int fd, std::span<const std::uint8_t> data,
                                                     const fs::path& path) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(failed(path, "cannot write"));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

[[nodiscard]] std::expected<std::optional<DataKey>, OsError> read_key_at(int dir,
                                                                         const fs::path& path,
                                                                         const char* name) {
  // O_NONBLOCK: a FIFO planted under the name must not hang the open; it is refused below.
  auto fd = open_no_follow(dir, path, name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!fd) {
    // Only a missing file counts as "no key". Other failures stay errors, which keeps the caller
    // from creating a new key over a problem with the old one.
    if (fd.error().code == ENOENT) return std::optional<DataKey>();
    return std::unexpected(fd.error());
  }
  if (auto ok = check_private(fd->get(), path, false); !ok) return std::unexpected(ok.error());
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(failed(path, "cannot inspect"));
  DataKey key;
  // The size must match exactly: 31 or 33 bytes are reported as damaged, not padded or cut.
  if (static_cast<std::size_t>(st.st_size) != key.bytes.size()) {
    return std::unexpected(OsError{EBADMSG, "the key file " + path.string() + " is damaged"});
  }
  if (auto ok = read_exactly(fd->get(), key.bytes, path); !ok) return std::unexpected(ok.error());
  return std::optional<DataKey>(key);
}

[[nodiscard]] std::expected<DataKey, OsError> create_key_at(int dir, const fs::path& folder,
                                                            const char* name) {
  DataKey key;
  if (auto ok = fill_random(std::as_writable_bytes(std::span(key.bytes))); !ok) {
    return std::unexpected(ok.error());
  }
  // The temporary file sits in the same folder because a hard link cannot cross file systems. For
  // process 1234 and the name "key" it is ".key.1234.tmp".
  const std::string temp_name = "." + std::string(name) + "." + std::to_string(::getpid()) + ".tmp";
  const fs::path temp_path = folder / temp_name;
  ::unlinkat(dir, temp_name.c_str(), 0);  // a leftover of an interrupted creation
  // O_EXCL insists on a new file: if the name is taken again after the unlink, the open fails
  // instead of writing the key into someone else's file.
  UniqueFd fd(
      ::openat(dir, temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected(failed(temp_path, "cannot create"));
  auto written = [&]() -> std::expected<void, OsError> {
    // The umask can remove bits from the mode given to openat, so it is set explicitly.
    if (::fchmod(fd.get(), 0600) != 0) return std::unexpected(failed(temp_path, "cannot set"));
    if (auto ok = write_all(fd.get(), key.bytes, temp_path); !ok) return ok;
    // Must precede the link; otherwise a crash could leave the final name pointing at a file whose
    // bytes never reached the disk.
    if (::fsync(fd.get()) != 0) return std::unexpected(failed(temp_path, "cannot flush"));
    return {};
  }();
  fd = UniqueFd();
  if (!written) {
    ::unlinkat(dir, temp_name.c_str(), 0);
    return std::unexpected(written.error());
  }
  // linkat never replaces: whoever links first owns the name, and everyone reads that key.
  const int linked = ::linkat(dir, temp_name.c_str(), dir, name, 0);
  // Kept because the unlink below may change errno. Removing the temporary name leaves a linked
  // key intact, as the file still has its final name.
  const int link_error = errno;
  ::unlinkat(dir, temp_name.c_str(), 0);
  if (linked != 0) {
    if (link_error != EEXIST) {
      errno = link_error;
      return std::unexpected(failed(folder / name, "cannot create"));
    }
    // The winner's file passes through the same checks as any other, so one with the wrong owner,
    // mode or size is an error here too.
    auto existing = read_key_at(dir, folder / name, name);
    if (!existing) return std::unexpected(existing.error());
    if (!*existing)
      return std::unexpected(OsError{
          EAGAIN, "the key file " + (folder / name).string() + " vanished while it was created"});
    return **existing;
  }
  ::fsync(dir);
  return key;
}

}  // namespace

std::expected<std::optional<DataKey>, OsError> read_private_key_file(const fs::path& folder,
                                                                     const char* name) {
  auto dir = open_folder(folder, false);
  if (!dir) return std::unexpected(dir.error());
  if (!*dir) return std::optional<DataKey>();
  return read_key_at((*dir)->get(), folder / name, name);
}

std::expected<DataKey, OsError> read_or_create_private_key_file(const fs::path& folder,
                                                                const char* name) {
  auto dir = open_folder(folder, true);
  if (!dir) return std::unexpected(dir.error());
  const int fd = (**dir).get();
  auto existing = read_key_at(fd, folder / name, name);
  // A refused or damaged key ends the call here. Replacing it would lose whatever depends on the
  // old key.
  if (!existing) return std::unexpected(existing.error());
  if (*existing) return **existing;
  return create_key_at(fd, folder, name);
}

}  // namespace ql::platform
