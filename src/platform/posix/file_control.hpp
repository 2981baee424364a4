// Space reservation, advisory locks and flushing for open files (POSIX only).
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "platform/os_error.hpp"

namespace ql::platform {

// Sets the file's length to at least `size` and allocates disk blocks for all of it, so that
// later writes cannot run out of space. A file system that cannot allocate ahead (EOPNOTSUPP)
// gets a plain length change instead.
[[nodiscard]] std::expected<void, OsError> reserve_file_space(int fd, std::uint64_t size);

// Takes an exclusive lock on the open file without waiting; false when another open file
// (of this process or another one) holds it. The lock ends when the file is closed.
[[nodiscard]] std::expected<bool, OsError> try_lock_file(int fd);

// Writes every changed file of the file system that holds the open file (or the open folder)
// to disk.
[[nodiscard]] std::expected<void, OsError> sync_file_system(int fd);

// Puts a new file in place of the file `name` of the folder open as `dir`: with the same content
// when `keep_content`, else empty. Other hard links of the old file keep it, untouched by later
// writes to the new one. Never follows a link.
[[nodiscard]] std::expected<void, OsError> replace_with_own_copy_at(int dir,
                                                                    const std::string& name,
                                                                    bool keep_content);

// Writes the open file's data (and the length it needs to read it) to disk.
[[nodiscard]] std::expected<void, OsError> sync_file_data(int fd);

}  // namespace ql::platform
