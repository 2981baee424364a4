/*
 * Checks which folders system_known_folders() reports under a given set of environment variables.
 * ScopedEnv objects put the variables in place first, the folders are asked for while those
 * objects live, and their destructors restore the earlier values so that one test does not colour
 * the next. Windows has two plain tests, with and without overrides; other systems run one
 * parameterised test over a table of inputs and expected paths.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/folders.hpp"

namespace {

// Sets or unsets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied into a string before apply() runs, because changing the variable may invalidate the
    // pointer getenv returned. A variable that was not set leaves old_ empty, and the destructor
    // then unsets it again.
    if (const char* old = std::getenv(name)) old_ = old;
    apply(value);
  }
  ~ScopedEnv() { apply(old_); }

 private:
  void apply(const std::optional<std::string>& v) {
#ifdef _WIN32
    // An empty value removes the variable here, so nullopt and "" have the same effect on Windows.
    _putenv_s(name_, v ? v->c_str() : "");
#else
    if (v)
      setenv(name_, v->c_str(), 1);
    else
      unsetenv(name_);
#endif
  }
  // Only the pointer is kept, so the name must outlive this object; string literals do.
  const char* name_;
  std::optional<std::string> old_;
};

#ifdef _WIN32
TEST(KnownFolders, EnvironmentOverridesWinOverTheKnownFolders) {
  ScopedEnv roaming("APPDATA", "C:\\ql\\roaming");
  ScopedEnv local("LOCALAPPDATA", "C:\\ql\\local");
  auto folders = ql::platform::system_known_folders();
  EXPECT_EQ(folders->roaming_app_data().value(), std::filesystem::path("C:\\ql\\roaming"));
  EXPECT_EQ(folders->local_app_data().value(), std::filesystem::path("C:\\ql\\local"));
}

TEST(KnownFolders, WithoutOverridesTheSystemFoldersAreAbsolute) {
  ScopedEnv roaming("APPDATA", std::nullopt);
  ScopedEnv local("LOCALAPPDATA", std::nullopt);
  auto folders = ql::platform::system_known_folders();
  ASSERT_TRUE(folders->roaming_app_data().has_value());
  EXPECT_TRUE(folders->roaming_app_data()->is_absolute());
  EXPECT_TRUE(folders->local_app_data()->is_absolute());
}
#else
struct FolderCase {
  const char* name;
  std::optional<std::string> appdata, localappdata, xdg_config, xdg_data, home;
  std::optional<std::string> roaming, local;  // expected; nullopt = failure
};

class KnownFoldersTable : public ::testing::TestWithParam<FolderCase> {};

TEST_P(KnownFoldersTable, ResolvesInOrderOfPrecedence) {
  const FolderCase& c = GetParam();
  // All five are set or unset for each row, so a HOME or XDG value of the machine running the
  // tests cannot leak into the result.
  ScopedEnv e1("APPDATA", c.appdata), e2("LOCALAPPDATA", c.localappdata),
      e3("XDG_CONFIG_HOME", c.xdg_config), e4("XDG_DATA_HOME", c.xdg_data), e5("HOME", c.home);
  auto folders = ql::platform::system_known_folders();
  auto roaming = folders->roaming_app_data();
  auto local = folders->local_app_data();
  // Presence is compared first and ends the test on a mismatch, since the lines below dereference
  // both sides.
  ASSERT_EQ(roaming.has_value(), c.roaming.has_value());
  ASSERT_EQ(local.has_value(), c.local.has_value());
  if (c.roaming) {
    EXPECT_EQ(*roaming, std::filesystem::path(*c.roaming));
  }
  if (c.local) {
    EXPECT_EQ(*local, std::filesystem::path(*c.local));
  }
}

// The first field becomes the end of the test's name, so it must be unique and hold only letters,
// digits and underscores. In relative_values_are_ignored, "rel" and "also/rel" are not absolute
// and "" is empty, so both folders fall through to those under /h.
INSTANTIATE_TEST_SUITE_P(
    Cases, KnownFoldersTable,
    ::testing::Values(FolderCase{"windows_names_win", "/w/roam", "/w/local", "/x/config", "/x/data",
                                 "/h", "/w/roam", "/w/local"},
                      FolderCase{"xdg_variables", std::nullopt, std::nullopt, "/x/config",
                                 "/x/data", "/h", "/x/config", "/x/data"},
                      FolderCase{"home_defaults", std::nullopt, std::nullopt, std::nullopt,
                                 std::nullopt, "/h", "/h/.config", "/h/.local/share"},
                      FolderCase{"relative_values_are_ignored", "rel", "", "also/rel", "", "/h",
                                 "/h/.config", "/h/.local/share"},
                      FolderCase{"nothing_known", std::nullopt, std::nullopt, std::nullopt,
                                 std::nullopt, std::nullopt, std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });
#endif

}  // namespace
