// A 32-byte key kept in a file that only the user can reach: the file (mode 0600) lives in a
// folder (mode 0700) owned by the user. Both are opened without following symbolic links, and a
// folder or file that is a link, belongs to someone else or grants group or other users any
// access is refused (EPERM) rather than used or repaired. The key is created atomically: written
// to a temporary file, flushed, then linked under its name, so a reader never sees half a key and
// two creators end up with the same one.
#pragma once

#include <string.h>

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>

#include "platform/os_error.hpp"

namespace ql::platform {

// Key material, wiped from memory when it ends.
struct DataKey {
  std::array<std::uint8_t, 32> bytes{};
  DataKey() = default;
  DataKey(const DataKey&) = default;
  DataKey& operator=(const DataKey&) = default;
  ~DataKey() { explicit_bzero(bytes.data(), bytes.size()); }
};

// The key in `folder`/`name`; none when the folder or the file does not exist.
[[nodiscard]] std::expected<std::optional<DataKey>, OsError> read_private_key_file(
    const std::filesystem::path& folder, const char* name);

// The key in `folder`/`name`, created with fresh random bytes (and the folder with its
// parents) when absent.
[[nodiscard]] std::expected<DataKey, OsError> read_or_create_private_key_file(
    const std::filesystem::path& folder, const char* name);

}  // namespace ql::platform
