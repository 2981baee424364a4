// Per-user data protection on Windows: DPAPI. The sealed bytes are exactly what
// CryptProtectData answers for the plain bytes, called with no description, no extra entropy,
// no prompt and CRYPTPROTECT_UI_FORBIDDEN alone, so they are bound to the current Windows user
// (not to the machine) and carry no header of ours. CryptUnprotectData refuses data that was
// changed, cut short or sealed by another user; the failure is the system's error. DPAPI counts
// bytes in 32 bits: longer data is refused with ERROR_FILE_TOO_LARGE before the call.
//
//   platform::DpapiDataProtection protection;
//   auto sealed = protection.protect(bytes);      // vector<uint8_t>
//   auto plain = protection.unprotect(*sealed);
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "platform/data_protection.hpp"
#include "platform/os_error.hpp"

namespace ql::platform {

class DpapiDataProtection final : public DataProtection {
 public:
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, OsError> protect(
      std::span<const std::uint8_t> plain) override;
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, OsError> unprotect(
      std::span<const std::uint8_t> sealed) override;
};

}  // namespace ql::platform
