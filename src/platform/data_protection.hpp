// Per-user data protection. Windows: DPAPI. Linux: AES-256-GCM under a per-user key kept in
// the Secret Service (or, where none runs, a 0600 key file in a 0700 folder, which is weaker).
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "platform/os_error.hpp"

namespace ql::platform {

class DataProtection {
 public:
  virtual ~DataProtection() = default;
  [[nodiscard]] virtual std::expected<std::vector<std::uint8_t>, OsError> protect(
      std::span<const std::uint8_t> plain) = 0;
  [[nodiscard]] virtual std::expected<std::vector<std::uint8_t>, OsError> unprotect(
      std::span<const std::uint8_t> sealed) = 0;
};

}  // namespace ql::platform
