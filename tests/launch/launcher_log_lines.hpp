// The messages of a session's launcher.log without their time stamps, for the launch tests.
#pragma once

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "testing/fake_shell/file_text.hpp"

namespace ql::launch::test {

inline std::vector<std::string> log_messages(const std::filesystem::path& session) {
  std::vector<std::string> out;
  std::istringstream in(::ql::testing::read_file(session / "launcher.log"));
  for (std::string line; std::getline(in, line);) {
    const auto end = line.find("] ");
    out.push_back(end == std::string::npos ? line : line.substr(end + 2));
  }
  return out;
}

}  // namespace ql::launch::test
