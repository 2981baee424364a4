// Open folders as opaque handles, closed when dropped: the entries below an open folder are
// reached by relative names without following symbolic links, so what the launcher writes,
// removes or renames below a folder stays below it, whatever links were planted there. POSIX:
// a folder descriptor (openat and friends); Windows: a folder handle.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/file.hpp"
#include "platform/file_facts.hpp"
#include "platform/os_error.hpp"

namespace ql::platform {

// How Folder::open_file opens a file for writing.
struct WriteOpen {
  bool create = false;    // make the file when it is missing
  bool truncate = false;  // cut it to length 0
  bool append = false;    // every write goes to the end
};

class Folder {
 public:
  Folder() = default;
  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder();

  explicit operator bool() const { return handle_ != kNoHandle; }

  // Opens the folder at `path` (links on the path are followed: the caller chose the folder).
  [[nodiscard]] static std::expected<Folder, OsError> open(const std::filesystem::path& path);
  // A second handle of the same folder.
  [[nodiscard]] std::expected<Folder, OsError> duplicate() const;

  // The folder `name` of this folder; a link there fails with ELOOP or ENOTDIR.
  [[nodiscard]] std::expected<Folder, OsError> open_folder(const std::string& name) const;
  // Makes the folder `name`; one that exists already counts as made.
  [[nodiscard]] std::expected<void, OsError> make_folder(const std::string& name) const;
  // Opens the file `name` for writing; a link there fails with ELOOP.
  [[nodiscard]] std::expected<File, OsError> open_file(const std::string& name,
                                                       WriteOpen how) const;
  // Opens the file `name` for reading; a link there fails with ELOOP.
  [[nodiscard]] std::expected<File, OsError> open_read(const std::string& name) const;
  // Facts of the entry `name`; a link is described, not followed.
  [[nodiscard]] std::expected<FileFacts, OsError> entry_facts(const std::string& name) const;

  // Removes the entry `name` (not a folder); a link is removed, not followed. An entry that is
  // already gone counts as removed.
  [[nodiscard]] std::expected<void, OsError> remove_entry(const std::string& name) const;
  // Removes the entry `name` with everything below it; a link is removed as a link, never
  // followed, and folders are walked by handles opened without following links. An entry
  // already gone counts as removed; the walk goes on past failures and answers the first.
  [[nodiscard]] std::expected<void, OsError> remove_tree(const std::string& name) const;
  // Renames `from` of this folder to `to` in `to_folder`, replacing `to`.
  [[nodiscard]] std::expected<void, OsError> rename(const std::string& from,
                                                    const Folder& to_folder,
                                                    const std::string& to) const;
  // Writes `content` to the entry `name` through "<name><temp_suffix>" (see
  // platform/atomic_file.hpp): the temporary file is flushed, renamed over `name` and the
  // folder is flushed. Neither name is followed when it is a link. On failure the temporary
  // file is removed and `name` keeps its old content.
  [[nodiscard]] std::expected<void, OsError> replace_file(const std::string& name,
                                                          std::string_view content,
                                                          std::string_view temp_suffix) const;
  // Puts a new file in place of the file `name`: with the same content when `keep_content`,
  // else empty. Other hard links of the old file keep it, untouched by later writes to the new
  // one. Never follows a link.
  [[nodiscard]] std::expected<void, OsError> replace_with_own_copy(const std::string& name,
                                                                   bool keep_content) const;
  // Writes the folder's own entries (names made, renamed or removed in it) to disk.
  [[nodiscard]] std::expected<void, OsError> flush() const;
  // Writes every changed file of the file system that holds this folder to disk.
  [[nodiscard]] std::expected<void, OsError> flush_file_system() const;

 private:
  friend struct NativeHandle;
  static constexpr std::intptr_t kNoHandle = -1;
  explicit Folder(std::intptr_t handle) : handle_(handle) {}

  std::intptr_t handle_ = kNoHandle;
};

// Removes `path` with everything below it as Folder::remove_tree does; fails with ENOENT when
// nothing is there.
[[nodiscard]] std::expected<void, OsError> remove_tree(const std::filesystem::path& path);

// Removes the entry at `path` that is not a folder (a link is removed, not followed).
[[nodiscard]] std::expected<void, OsError> remove_file(const std::filesystem::path& path);

}  // namespace ql::platform
