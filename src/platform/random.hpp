// Cryptographically strong random bytes from the operating system
// (getrandom on Linux, BCryptGenRandom on Windows).
#pragma once

#include <cstddef>
#include <expected>
#include <span>

#include "platform/os_error.hpp"

namespace ql::platform {

[[nodiscard]] std::expected<void, OsError> fill_random(std::span<std::byte> out);

}  // namespace ql::platform
