// Whole-file reads and writes for tests that check what the launcher left on disk.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace ql::testing {

inline std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::filesystem::path& file, std::string_view text = "x") {
  std::ofstream(file, std::ios::binary) << text;
}

}  // namespace ql::testing
