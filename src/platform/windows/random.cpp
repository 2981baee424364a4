/*
 * Fills a buffer from the system's preferred random generator, in pieces because one call takes a
 * 32-bit length.
 */
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <limits>

#include "platform/random.hpp"

namespace ql::platform {

std::expected<void, OsError> fill_random(std::span<std::byte> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ULONG chunk = static_cast<ULONG>(
        std::min<std::size_t>(out.size() - done, std::numeric_limits<ULONG>::max()));
    const NTSTATUS status = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data() + done),
                                            chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    // The code kept here is an NTSTATUS, not a Win32 error. Pieces filled before a failure stay in
    // the buffer.
    if (status != 0)
      return std::unexpected(OsError{static_cast<int>(status), "BCryptGenRandom failed"});
    done += chunk;
  }
  return {};
}

}  // namespace ql::platform
