// A temporary folder that is removed with everything in it when the object ends.
#pragma once

#include <filesystem>
#include <string_view>

namespace ql::testing {

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "ql-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace ql::testing
