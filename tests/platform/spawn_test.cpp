// Starting a program that runs on its own, the same table on Linux (posix_spawnp) and on Windows
// (CreateProcessW after a PATH lookup): a program found by path or by bare name runs with its
// arguments, and a missing one is told apart.
#include "platform/spawn.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "platform/os_error.hpp"
#include "testing/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

std::optional<std::string> spawn_test_wait_for(const fs::path& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(path, std::ios::binary);
    if (in) return std::string((std::istreambuf_iterator<char>(in)), {});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

std::string spawn_test_utf8(const fs::path& path) {
  const auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

// PATH set to one folder for the life of the object, then restored.
class SpawnTestPath {
 public:
  explicit SpawnTestPath(const fs::path& folder) {
    if (const char* old = std::getenv("PATH")) old_ = old;
    set(spawn_test_utf8(folder));
  }
  ~SpawnTestPath() { set(old_); }

 private:
  static void set(const std::string& value) {
#ifdef _WIN32
    _putenv_s("PATH", value.c_str());
#else
    ::setenv("PATH", value.c_str(), 1);
#endif
  }
  std::string old_;
};

TEST(StartProgram, RunsAProgramByPathOrByNameWithItsArguments) {
  ql::testing::TempDir dir("ql-spawn");
  const fs::path child = fs::absolute(QL_PLATFORM_CHILD).make_preferred();
  const std::string arguments[] = {"two words", "quote\"inside", "back\\slash\\"};
  ASSERT_TRUE(
      ql::platform::start_program({spawn_test_utf8(child), "argv", spawn_test_utf8(dir / "by-path"),
                                   arguments[0], arguments[1], arguments[2]}));
  EXPECT_EQ(spawn_test_wait_for(dir / "by-path"),
            arguments[0] + '\0' + arguments[1] + '\0' + arguments[2] + '\0');

  const SpawnTestPath path(child.parent_path());
  ASSERT_TRUE(ql::platform::start_program(
      {child.stem().string(), "mark", spawn_test_utf8(dir / "by-name"), "0"}));
  EXPECT_EQ(spawn_test_wait_for(dir / "by-name"), "ran");

  auto missing = ql::platform::start_program({"ql-no-such-program"});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(ql::platform::is_os_failure(missing.error(), ql::platform::OsFailure::not_found))
      << missing.error().message();
}

}  // namespace
