/*
 * Fills a buffer from the kernel's random source, looping because getrandom may return fewer bytes
 * than asked or be interrupted by a signal.
 */
#include <sys/random.h>

#include <cerrno>

#include "platform/random.hpp"

namespace ql::platform {

std::expected<void, OsError> fill_random(std::span<std::byte> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace ql::platform
