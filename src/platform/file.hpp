// Open files as opaque handles, closed when dropped: what the subsystems read, write, reserve,
// lock and flush, reached without following symbolic links where the name says so. POSIX: a file
// descriptor; Windows: a file handle. Errors are the system's own (platform/os_error.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/file_facts.hpp"
#include "platform/os_error.hpp"

namespace ql::platform {

struct NativeHandle;

// Where opening a path without following links failed.
enum class PathPart { folder, leaf };
struct PathOpenError {
  PathPart where;
  OsError error;  // ELOOP (or ENOTDIR) where the part is a link
};

// An open file. The operations act on the file, not on the handle, so they are const: one
// handle may be shared by the code that holds it (a lock serialises writers where needed).
class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  explicit operator bool() const { return handle_ != kNoHandle; }

  // Opens the file at `path` for reading; a link at its end is not followed (ELOOP).
  [[nodiscard]] static std::expected<File, OsError> open_read_no_follow(
      const std::filesystem::path& path);
  // Opens `path` for reading one component at a time from the root (absolute) or the working
  // folder, never following a link: a link anywhere on the path makes the open fail (ELOOP or
  // ENOTDIR) instead of being followed. A pipe or device there never blocks the open.
  [[nodiscard]] static std::expected<File, PathOpenError> open_read_without_links(
      const std::filesystem::path& path);
  // Makes a new file at `path`; fails with EEXIST when any entry (a link too) is there.
  [[nodiscard]] static std::expected<File, OsError> create_new_no_follow(
      const std::filesystem::path& path);
  // Makes a new empty file at `path`, or empties the file there; a link there fails (ELOOP).
  [[nodiscard]] static std::expected<File, OsError> create_or_empty_no_follow(
      const std::filesystem::path& path);
  // Opens the file at `path` for appending, making it when it is missing.
  [[nodiscard]] static std::expected<File, OsError> open_append(const std::filesystem::path& path);

  // One read of at most `size` bytes: the number read, 0 at the end of the file.
  [[nodiscard]] std::expected<std::size_t, OsError> read_some(void* buffer, std::size_t size) const;
  // Everything left to read; fails with EFBIG once more than `limit` bytes arrive.
  [[nodiscard]] std::expected<std::string, OsError> read_to_end(std::size_t limit) const;
  // Writes every byte at the current position (or at the end when opened for appending).
  [[nodiscard]] std::expected<void, OsError> write_all(std::string_view data) const;
  // Writes every byte at `offset`, leaving the file position alone.
  [[nodiscard]] std::expected<void, OsError> write_all_at(std::string_view data,
                                                          std::uint64_t offset) const;
  // Copies what is left of this file to `out`.
  [[nodiscard]] std::expected<void, OsError> copy_rest_to(const File& out) const;

  // Sets the file's size, cutting it or extending it with zeros.
  [[nodiscard]] std::expected<void, OsError> resize(std::uint64_t size) const;
  // Sets the file's length to at least `size` and allocates disk space for all of it, so that
  // later writes cannot run out of space (a plain length change where the file system cannot
  // allocate ahead).
  [[nodiscard]] std::expected<void, OsError> reserve(std::uint64_t size) const;
  // Takes an exclusive lock on the file without waiting; false when another open file (of this
  // process or another one) holds it. The lock ends when this handle is closed.
  [[nodiscard]] std::expected<bool, OsError> try_lock() const;
  // Writes the file's data (and the length it needs to read it) to disk.
  [[nodiscard]] std::expected<void, OsError> flush() const;
  // What the file system tells of the open file.
  [[nodiscard]] std::expected<FileFacts, OsError> facts() const;
  // Tells the system the file will be read once from start to end (a hint; never fails).
  void advise_sequential_read() const;

 private:
  friend struct NativeHandle;
  static constexpr std::intptr_t kNoHandle = -1;
  explicit File(std::intptr_t handle) : handle_(handle) {}

  std::intptr_t handle_ = kNoHandle;
};

}  // namespace ql::platform
