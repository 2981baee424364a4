// Folders and files that only the current user may open, each made new: an entry that is already
// there, a link too, is never reused, followed or written over. POSIX: folders get mode 0700 and
// files mode 0600. Windows: both get a protected access list that grants the current user alone;
// the error codes are the system's own (EEXIST is ERROR_ALREADY_EXISTS or ERROR_FILE_EXISTS there,
// ENOTEMPTY ERROR_DIR_NOT_EMPTY, ENOTDIR ERROR_DIRECTORY).
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "platform/os_error.hpp"

namespace ql::platform {

// Makes the one folder `path` (its parent must exist); fails with EEXIST when any entry is
// there.
std::expected<void, OsError> make_private_folder(const std::filesystem::path& path);

// Where writing a new private file stopped.
enum class NewFileStep { create, write };
struct NewFileError {
  NewFileStep step;
  OsError error;
};

// Writes `content` to the new file `path`. Fails at `create` (EEXIST when any entry is there)
// without touching what is there; a failure at `write` leaves the partly written file for the
// caller to remove. The file is closed in every case.
std::expected<void, NewFileError> write_new_private_file(const std::filesystem::path& path,
                                                         std::string_view content);

// Removes the folder `path` when it is empty (ENOTEMPTY when it is not, ENOTDIR when the entry
// is a file or a link, which is left alone).
std::expected<void, OsError> remove_empty_folder(const std::filesystem::path& path);

}  // namespace ql::platform
