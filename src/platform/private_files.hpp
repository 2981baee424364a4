// Folders and files that only the current user may open, each made new: an entry that is already
// there, a link too, is never reused, followed or written over. POSIX: folders get mode 0700 and
// files mode 0600. Windows: both get a protected access list that grants the current user alone;
// the error codes are the system's own (EEXIST is ERROR_ALREADY_EXISTS or ERROR_FILE_EXISTS there,
// ENOTEMPTY ERROR_DIR_NOT_EMPTY, ENOTDIR ERROR_DIRECTORY).
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os_error.hpp"

namespace ql::platform {

// Makes the one folder `path` (its parent must exist); fails with EEXIST when any entry is
// there.
[[nodiscard]] std::expected<void, OsError> make_private_folder(const std::filesystem::path& path);

// Where writing a new private file stopped.
enum class NewFileStep { create, write };
struct NewFileError {
  NewFileStep step;
  OsError error;
};

// Writes `content` to the new file `path`. Fails at `create` (EEXIST when any entry is there)
// without touching what is there; a failure at `write` leaves the partly written file for the
// caller to remove. The file is closed in every case.
[[nodiscard]] std::expected<void, NewFileError> write_new_private_file(
    const std::filesystem::path& path, std::string_view content);

// Replaces the whole content of the file `path` atomically (platform/atomic_file.hpp) with a
// file only this user may open (POSIX: 0600); the folder that holds it, which must exist and
// belong to this user, is closed to others first (POSIX: 0700). A link at the name is replaced,
// never written through.
[[nodiscard]] std::expected<void, OsError> replace_private_file(const std::filesystem::path& path,
                                                                std::string_view content);

// The whole content of the file `path` that this user wrote, none when there is no entry. The
// file is opened without following a link and without waiting (a FIFO or device planted there
// never blocks); anything but a regular file of this user is refused (EPERM), and so is a file
// longer than `max_bytes` (EFBIG), judged before anything is read.
[[nodiscard]] std::expected<std::optional<std::string>, OsError> read_private_file(
    const std::filesystem::path& path, std::size_t max_bytes);

// Removes the folder `path` when it is empty (ENOTEMPTY when it is not, ENOTDIR when the entry
// is a file or a link, which is left alone).
[[nodiscard]] std::expected<void, OsError> remove_empty_folder(const std::filesystem::path& path);

}  // namespace ql::platform
