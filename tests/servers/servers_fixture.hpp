// A launcher data folder of its own for each test, with the server list's state and helpers to
// write and read its files.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "install/install_config.hpp"
#include "servers/selected_server.hpp"
#include "testing/fake_shell/fixed_folders.hpp"
#include "testing/support/temp_dir.hpp"

namespace ql::testing {

// The official backend address that env() hands to the code under test.
inline constexpr std::string_view kTestOfficialUrl = "https://api.velmora.example";

// Declaration order matters: roaming_ must exist before folders_, which is built from its path.
class ServersFixture {
 public:
  ServersFixture() : folders_(roaming_.path(), std::nullopt) {}

  // Points into this fixture, so the result must not outlive it; calls on one fixture share the
  // same state_.
  servers::ServersEnv env() { return {&folders_, kTestOfficialUrl, &state_}; }
  servers::ServersState& state() { return state_; }
  const platform::KnownFolders& folders() const { return folders_; }
  std::filesystem::path data_dir() const { return *install::app_data_dir(folders_); }
  std::filesystem::path file(std::string_view name) const { return data_dir() / name; }

  // Replaces the file's whole content; binary mode keeps line endings as given.
  void write(std::string_view name, std::string_view text) const {
    std::ofstream(file(name), std::ios::binary) << text;
  }
  // A missing file reads as an empty string, so use exists() to tell it from an empty one.
  std::string read(std::string_view name) const {
    std::ifstream in(file(name), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool exists(std::string_view name) const { return std::filesystem::exists(file(name)); }

 private:
  TempDir roaming_{"ql-servers"};
  FixedFolders folders_;
  servers::ServersState state_;
};

}  // namespace ql::testing
