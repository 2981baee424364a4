// What the file system tells of one entry: its kind, its stamp (size, creation and last-write
// time) and its identity (volume and file index). Linux: statx; Windows:
// GetFileInformationByHandle.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>

#include "platform/os_error.hpp"

namespace ql::platform {

// A file's size and its creation and last-write times as Windows FILETIME values (100 ns units
// since 1601-01-01 UTC): what recognises a file as unchanged.
struct FileStamp {
  std::uint64_t size = 0;
  std::uint64_t created = 0;  // birth time where the file system keeps one, else status change
  std::uint64_t written = 0;  // last modification
  bool operator==(const FileStamp&) const = default;
};

struct FileFacts {
  bool is_link = false;  // a symbolic link (the reparse point of this system)
  bool is_dir = false;
  bool is_regular = false;
  FileStamp stamp;
  std::uint64_t volume = 0;
  std::uint64_t file_index = 0;
  std::uint64_t links = 1;      // names the file has (hard links)
  std::uint64_t allocated = 0;  // bytes of disk blocks it holds (less than its size when sparse)
  // Equal facts: the same file, unchanged (the block count may change under it without a write).
  bool operator==(const FileFacts& other) const {
    return is_link == other.is_link && is_dir == other.is_dir && is_regular == other.is_regular &&
           stamp == other.stamp && volume == other.volume && file_index == other.file_index;
  }
};

// Whether a link at the end of the path is described or followed.
enum class Links { described, followed };

[[nodiscard]] std::expected<FileFacts, OsError> file_facts(const std::filesystem::path& path,
                                                           Links links);

// Unix time to FILETIME; times before 1601 give 0.
std::uint64_t to_filetime(std::int64_t seconds, std::uint32_t nanoseconds);
// FILETIME's unit.
using FiletimeTicks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
// FILETIME to the system clock's time.
std::chrono::sys_time<FiletimeTicks> from_filetime(std::uint64_t filetime);

}  // namespace ql::platform
