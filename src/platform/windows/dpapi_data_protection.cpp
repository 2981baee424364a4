/*
 * Seals and opens byte buffers with DPAPI. Both public methods go through run_dpapi, which checks
 * the size, makes the call for the direction, copies the answer into a vector and frees the buffer
 * the system allocated.
 */
#include "platform/windows/dpapi_data_protection.hpp"

// clang-format off
#include <windows.h>
#include <dpapi.h>
// clang-format on

#include <limits>

namespace ql::platform {
namespace {

enum class Direction { protect, unprotect };

[[nodiscard]] std::expected<std::vector<std::uint8_t>, OsError> run_dpapi(
    std::span<const std::uint8_t> in, Direction direction) {
  // Without this check the cast to DWORD would wrap: 4,294,967,301 bytes would be taken as 5 and
  // the rest silently dropped.
  if (in.size() > std::numeric_limits<DWORD>::max()) {
    return std::unexpected(os_error_from_code(ERROR_FILE_TOO_LARGE));
  }
  // Empty data still needs a buffer to point at.
  BYTE none = 0;
  // DATA_BLOB has no const form; the cast is only for its type, as the input is read and not
  // written.
  DATA_BLOB input{static_cast<DWORD>(in.size()), in.empty() ? &none : const_cast<BYTE*>(in.data())};
  DATA_BLOB output{0, nullptr};
  const BOOL ok = direction == Direction::protect
                      ? CryptProtectData(&input, nullptr, nullptr, nullptr, nullptr,
                                         CRYPTPROTECT_UI_FORBIDDEN, &output)
                      : CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr,
                                           CRYPTPROTECT_UI_FORBIDDEN, &output);
  if (!ok) return std::unexpected(last_os_error());
  std::vector<std::uint8_t> bytes(output.pbData, output.pbData + output.cbData);
  // After unprotect this buffer holds the plain bytes, so it is wiped once copied and before it is
  // freed. Sealed bytes need no wipe.
  if (direction == Direction::unprotect) SecureZeroMemory(output.pbData, output.cbData);
  LocalFree(output.pbData);
  return bytes;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, OsError> DpapiDataProtection::protect(
    std::span<const std::uint8_t> plain) {
  return run_dpapi(plain, Direction::protect);
}

std::expected<std::vector<std::uint8_t>, OsError> DpapiDataProtection::unprotect(
    std::span<const std::uint8_t> sealed) {
  return run_dpapi(sealed, Direction::unprotect);
}

}  // namespace ql::platform
