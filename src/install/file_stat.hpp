// File metadata as the installer needs it: size, creation and last-write time as Windows
// FILETIME values, and the kind of entry, read without following links; or from an open file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/os_error.hpp"

namespace ql::install {

struct EntryStat {
  bool is_link = false;  // a symbolic link (the reparse point of this system)
  bool is_dir = false;
  bool is_regular = false;
  std::uint64_t size = 0;
  std::uint64_t created = 0;  // birth time where kept, else status-change time
  std::uint64_t written = 0;  // last modification
  std::uint64_t volume = 0;
  std::uint64_t file_index = 0;
};

// Own metadata of the entry (a link is described, not followed).
std::expected<EntryStat, platform::OsError> stat_entry(const std::filesystem::path& path);
// Metadata with links followed.
std::expected<EntryStat, platform::OsError> stat_followed(const std::filesystem::path& path);
// Metadata of an open file descriptor.
std::expected<EntryStat, platform::OsError> stat_open_file(int fd);

// The entry of `folder` named `name`, the exact spelling first, else any spelling that differs
// only in ASCII letter case (as names are matched on the game's platform).
std::optional<std::filesystem::path> find_child_ignoring_case(const std::filesystem::path& folder,
                                                              std::string_view name);

// Unix time in nanoseconds to FILETIME (100 ns units since 1601-01-01 UTC).
std::uint64_t to_filetime(std::int64_t seconds, std::uint32_t nanoseconds);

}  // namespace ql::install
