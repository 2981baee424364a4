// Known folders fixed by the test: a roaming and a local folder, either of which may be unknown.
#pragma once

#include <cerrno>
#include <filesystem>
#include <optional>

#include "platform/folders.hpp"

namespace ql::testing {

class FixedFolders final : public platform::KnownFolders {
 public:
  FixedFolders(std::optional<std::filesystem::path> roaming,
               std::optional<std::filesystem::path> local)
      : roaming_(std::move(roaming)), local_(std::move(local)) {}
  std::expected<std::filesystem::path, platform::OsError> roaming_app_data() const override {
    return get(roaming_);
  }
  std::expected<std::filesystem::path, platform::OsError> local_app_data() const override {
    return get(local_);
  }

 private:
  static std::expected<std::filesystem::path, platform::OsError> get(
      const std::optional<std::filesystem::path>& p) {
    if (!p) return std::unexpected(platform::OsError{ENOENT, "unknown folder"});
    return *p;
  }
  std::optional<std::filesystem::path> roaming_;
  std::optional<std::filesystem::path> local_;
};

}  // namespace ql::testing
