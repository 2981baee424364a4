// Space reservation, advisory locks and flushing for open files (POSIX only).
#pragma once

#include <cstdint>
#include <expected>

#include "platform/os_error.hpp"

namespace ql::platform {

// Sets the file's length to at least `size` and allocates disk blocks for all of it, so that
// later writes cannot run out of space. A file system that cannot allocate ahead (EOPNOTSUPP)
// gets a plain length change instead.
std::expected<void, OsError> reserve_file_space(int fd, std::uint64_t size);

// Takes an exclusive lock on the open file without waiting; false when another open file
// (of this process or another one) holds it. The lock ends when the file is closed.
std::expected<bool, OsError> try_lock_file(int fd);

// Writes every changed file of the file system that holds the open file to disk.
std::expected<void, OsError> sync_file_system(int fd);

// Writes the open file's data (and the length it needs to read it) to disk.
std::expected<void, OsError> sync_file_data(int fd);

}  // namespace ql::platform
