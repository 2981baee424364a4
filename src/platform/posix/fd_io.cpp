/*
 * Wraps the descriptor calls so that callers see neither interrupted calls nor partial writes. The
 * writing functions share one loop that carries on from the bytes already moved, while the reading
 * ones return what a single successful call gave. Errors come back as values taken from errno.
 */
#include "platform/posix/fd_io.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace ql::platform {
namespace {

// Call it right after the failed system call, before anything else can change errno.
std::unexpected<OsError> fail() {
  return std::unexpected(last_os_error());
}

// Repeats `transfer(done)` until all of `data` is through; `transfer` answers what one system
// call moved or -1.
template <class Transfer>
[[nodiscard]] std::expected<void, OsError> transfer_all(std::string_view data, Transfer transfer) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = transfer(done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail();
    }
    // A call that moves nothing sets no errno and could repeat forever, so it becomes EIO.
    if (n == 0) return std::unexpected(os_error_from_code(EIO));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

// Zero means end of file when `size` is not zero.
std::expected<std::size_t, OsError> read_some(int fd, void* buffer, std::size_t size) {
  while (true) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail();
  }
}

std::expected<std::string, OsError> read_to_end(int fd, std::size_t limit) {
  std::string text;
  std::array<char, 65536> buffer;
  while (true) {
    auto n = read_some(fd, buffer.data(), buffer.size());
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return text;
    // Checked before appending, so `text` never grows past `limit`; content of exactly `limit`
    // bytes is accepted.
    if (text.size() + *n > limit) return std::unexpected(os_error_from_code(EFBIG));
    text.append(buffer.data(), *n);
  }
}

std::expected<void, OsError> write_all(int fd, std::string_view data) {
  return transfer_all(
      data, [&](std::size_t done) { return ::write(fd, data.data() + done, data.size() - done); });
}

// The offset advances with `done`: after 100 bytes written from offset 4096, the next call starts
// at 4196. The descriptor's own position does not move.
std::expected<void, OsError> write_all_at(int fd, std::string_view data, std::uint64_t offset) {
  return transfer_all(data, [&](std::size_t done) {
    return ::pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
  });
}

std::expected<void, OsError> send_all(int socket, std::string_view data) {
  return transfer_all(data, [&](std::size_t done) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that could end the
    // process.
    return ::send(socket, data.data() + done, data.size() - done, MSG_NOSIGNAL);
  });
}

std::expected<std::size_t, OsError> receive_some(int socket, void* buffer, std::size_t size) {
  while (true) {
    const ssize_t n = ::recv(socket, buffer, size, 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail();
  }
}

// Copies from the current positions of both descriptors. On failure, what was already written
// stays in `out`.
std::expected<void, OsError> copy_to_end(int in, int out) {
  std::array<char, 65536> buffer;
  while (true) {
    auto n = read_some(in, buffer.data(), buffer.size());
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return {};
    if (auto put = write_all(out, {buffer.data(), *n}); !put) return put;
  }
}

// Growing a file this way fills the new part with zero bytes.
std::expected<void, OsError> resize_file(int fd, std::uint64_t size) {
  while (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return fail();
  }
  return {};
}

void advise_sequential_read(int fd) {
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

}  // namespace ql::platform
