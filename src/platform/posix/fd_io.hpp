// Reads and writes on open descriptors that repeat what a signal interrupted (EINTR) and what a
// short transfer left over (POSIX only).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/os_error.hpp"

namespace ql::platform {

// One read of at most `size` bytes: the number read, 0 at the end of the file.
[[nodiscard]] std::expected<std::size_t, OsError> read_some(int fd, void* buffer, std::size_t size);

// Everything left to read; fails with EFBIG once more than `limit` bytes arrive.
[[nodiscard]] std::expected<std::string, OsError> read_to_end(int fd, std::size_t limit);

// Writes every byte at the current position (a write that accepts nothing fails with EIO).
[[nodiscard]] std::expected<void, OsError> write_all(int fd, std::string_view data);

// Writes every byte at `offset`, leaving the file position alone.
[[nodiscard]] std::expected<void, OsError> write_all_at(int fd, std::string_view data,
                                                        std::uint64_t offset);

// Sends every byte on a connected socket; a peer that went away is an error (EPIPE), never a
// signal.
[[nodiscard]] std::expected<void, OsError> send_all(int socket, std::string_view data);

// One receive of at most `size` bytes: the number received, 0 when the peer closed.
[[nodiscard]] std::expected<std::size_t, OsError> receive_some(int socket, void* buffer,
                                                               std::size_t size);

// Copies what is left of `in` to `out`.
[[nodiscard]] std::expected<void, OsError> copy_to_end(int in, int out);

// Sets the file's size, cutting it or extending it with zeros.
[[nodiscard]] std::expected<void, OsError> resize_file(int fd, std::uint64_t size);

// Tells the system the file will be read once from start to end (a hint; never fails).
void advise_sequential_read(int fd);

}  // namespace ql::platform
