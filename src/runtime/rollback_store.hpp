// guard-rollback.json: the highest signed artifact manifest sequence this user's launcher has
// accepted, so that an older manifest is never taken again. The file has one name; it is read,
// compared and replaced under one lock (through a temporary file, fsync and rename), so the
// stored sequence never goes down, also when two accepted manifests finish together.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>

#include "platform/folders.hpp"

namespace ql::runtime {

inline constexpr char kRollbackFileName[] = "guard-rollback.json";

class RollbackStore {
 public:
  // The file lives in the launcher's application data folder under `folders`' roaming data.
  explicit RollbackStore(const platform::KnownFolders& folders) : folders_(folders) {}

  // The stored maximum; 0 when there is none or it cannot be read.
  std::uint64_t load() const;

  // Accepts `sequence` unless it is below the stored maximum, raising the maximum when it is
  // above. A sequence that cannot be stored is refused with the storage sentence.
  [[nodiscard]] std::expected<void, std::string> accept(std::uint64_t sequence);

  // The file's path (its folder created with any missing parents), or the storage sentence.
  [[nodiscard]] std::expected<std::filesystem::path, std::string> path() const;

 private:
  std::uint64_t load_from(const std::filesystem::path& file) const;

  const platform::KnownFolders& folders_;
  std::mutex mutex_;
};

}  // namespace ql::runtime
