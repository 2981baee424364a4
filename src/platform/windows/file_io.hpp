// Open file and folder handles of the Win32 API (Windows only): ownership, reads and writes that
// finish what a short transfer left, size, space, locks, flushing and what the handle tells of
// its file.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "platform/file_facts.hpp"
#include "platform/os_error.hpp"

namespace ql::platform {

// An owned handle, closed when the object ends.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept
      : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, INVALID_HANDLE_VALUE);
    }
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }
  HANDLE get() const { return handle_; }
  // Gives up ownership: the handle is the caller's to close.
  HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
  explicit operator bool() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }

 private:
  void reset() {
    if (*this) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Every handle the launcher opens lets other programs read, write, rename and remove the file,
// as POSIX does.
inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// ERROR_STOPPED_ON_SYMLINK, "The create operation stopped after reaching a symbolic link": what
// an open that refuses to go through a reparse point answers (not in every SDK's headers).
inline constexpr DWORD kErrorStoppedOnLink = 681;
// ERROR_DIRECTORY_NOT_SUPPORTED, "An operation is not supported on a directory".
inline constexpr DWORD kErrorFolderNotSupported = 336;

// One read of at most `size` bytes: the number read, 0 at the end of the file.
[[nodiscard]] std::expected<std::size_t, OsError> read_some(HANDLE file, void* buffer,
                                                            std::size_t size);
// Everything left to read; fails with ERROR_FILE_TOO_LARGE once more than `limit` bytes arrive.
[[nodiscard]] std::expected<std::string, OsError> read_to_end(HANDLE file, std::size_t limit);
// Writes every byte at the current position (at the end for a handle opened to append).
[[nodiscard]] std::expected<void, OsError> write_all(HANDLE file, std::string_view data);
// Writes every byte at `offset`, leaving the file position where it was.
[[nodiscard]] std::expected<void, OsError> write_all_at(HANDLE file, std::string_view data,
                                                        std::uint64_t offset);
// Copies what is left of `in` to `out`.
[[nodiscard]] std::expected<void, OsError> copy_to_end(HANDLE in, HANDLE out);
// Sets the file's length (the handle needs write access); the file position stays.
[[nodiscard]] std::expected<void, OsError> resize_file(HANDLE file, std::uint64_t size);
// Sets the length to at least `size` with disk space allocated for all of it.
[[nodiscard]] std::expected<void, OsError> reserve_file_space(HANDLE file, std::uint64_t size);
// Takes the launcher's exclusive lock on the file without waiting; false when another handle
// holds it. The lock covers one byte far past any content, so the file's bytes stay readable and
// writable through other handles, as with the advisory lock of POSIX.
[[nodiscard]] std::expected<bool, OsError> try_lock_file(HANDLE file);
// FlushFileBuffers.
[[nodiscard]] std::expected<void, OsError> flush_file(HANDLE file);

// The file's attributes and reparse tag.
[[nodiscard]] std::expected<FILE_ATTRIBUTE_TAG_INFO, OsError> attribute_tag(HANDLE file);
// What the handle tells of its file (a reparse point counts as a link).
[[nodiscard]] std::expected<FileFacts, OsError> handle_facts(HANDLE file);
// The handle's own path, normalised, as "\\?\C:\..." (GetFinalPathNameByHandleW).
[[nodiscard]] std::expected<std::wstring, OsError> final_path(HANDLE file);

// ERROR_* as an error value.
inline std::unexpected<OsError> os_failure_code(DWORD code) {
  return std::unexpected(os_error_from_code(static_cast<int>(code)));
}
inline std::unexpected<OsError> last_failure() {
  return std::unexpected(last_os_error());
}

}  // namespace ql::platform
