#include "launch/game_settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "testing/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using ql::launch::borderless_settings_text;
using ql::launch::BorderlessOutcome;
using ql::launch::force_borderless_display;
using ql::launch::game_settings_path;

const std::string H = "[/Script/Tessel.TesselGameUserSettings]";

TEST(BorderlessSettingsText, SetsTheThreeKeysInTheSectionOnly) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"empty file", "",
       H + "\r\nFullscreenMode=1\r\nLastConfirmedFullscreenMode=1\r\nPreferredFullscreenMode="
           "1\r\n"},
      {"LF section with a spaced key", H + "\nFullscreenMode = 0\nResolutionSizeX=1920\n",
       H + "\nLastConfirmedFullscreenMode=1\nPreferredFullscreenMode=1\nFullscreenMode=1\n"
           "ResolutionSizeX=1920\n"},
      {"already borderless",
       H + "\r\nFullscreenMode=1\r\nLastConfirmedFullscreenMode=1\r\nPreferredFullscreenMode=1\r\n",
       H + "\r\nFullscreenMode=1\r\nLastConfirmedFullscreenMode=1\r\nPreferredFullscreenMode="
           "1\r\n"},
      {"other section and other case untouched",
       "[Other]\nFullscreenMode=0\n" + H +
           "\nfullscreenmode=0\nLastConfirmedFullscreenMode=2\n"
           "PreferredFullscreenMode=0\n[Next]\nPreferredFullscreenMode=0\n",
       "[Other]\nFullscreenMode=0\n" + H +
           "\nFullscreenMode=1\nfullscreenmode=0\n"
           "LastConfirmedFullscreenMode=1\nPreferredFullscreenMode=1\n[Next]\n"
           "PreferredFullscreenMode=0\n"},
      {"no section, last line without ending", "[Other]\nA=1",
       "[Other]\nA=1\n\n" + H +
           "\nFullscreenMode=1\nLastConfirmedFullscreenMode=1\n"
           "PreferredFullscreenMode=1\n"},
      {"no section, blank last line", "[Other]\r\nA=1\r\n\r\n",
       "[Other]\r\nA=1\r\n\r\n" + H +
           "\r\nFullscreenMode=1\r\nLastConfirmedFullscreenMode=1\r\n"
           "PreferredFullscreenMode=1\r\n"},
      {"header is the last line", "x=1\n" + H,
       "x=1\n" + H +
           "\nFullscreenMode=1\nLastConfirmedFullscreenMode=1\nPreferredFullscreenMode=1\n"},
      {"header twice: keys go after the last", H + "\nFullscreenMode=0\n[B]\n  " + H + "  \nQ=1\n",
       H + "\nFullscreenMode=1\n[B]\n  " + H +
           "  \nLastConfirmedFullscreenMode=1\n"
           "PreferredFullscreenMode=1\nQ=1\n"},
      {"comment lines stay", H + "\n;FullscreenMode=0\nFullscreenMode=0\r\n",
       H + "\nLastConfirmedFullscreenMode=1\r\nPreferredFullscreenMode=1\r\n;FullscreenMode=0\n"
           "FullscreenMode=1\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(borderless_settings_text(c.before), c.after) << c.name;
  }
}

class ForceBorderless : public ::testing::Test {
 protected:
  ql::testing::TempDir local{"ql-local"};
  fs::path file = game_settings_path(local.path());
  std::string read() {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  void write(const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
};

TEST_F(ForceBorderless, CreatesAMissingFileWithItsFoldersAndLeavesABorderlessOneAlone) {
  EXPECT_EQ(file, local / "Tessel/Saved/Config/WindowsClient/GameUserSettings.ini");
  EXPECT_EQ(force_borderless_display(local.path()), BorderlessOutcome::updated);
  const std::string text = read();
  EXPECT_EQ(text, borderless_settings_text(""));
  EXPECT_FALSE(fs::exists(file.parent_path() / "GameUserSettings.ini.velmora-tmp"));

  const auto written = fs::last_write_time(file);
  fs::last_write_time(file, written - std::chrono::hours(1));
  EXPECT_EQ(force_borderless_display(local.path()), BorderlessOutcome::already_borderless);
  EXPECT_EQ(fs::last_write_time(file), written - std::chrono::hours(1)) << "not rewritten";
}

TEST_F(ForceBorderless, FailuresLeaveTheFileAsItWas) {
  EXPECT_EQ(force_borderless_display(std::nullopt).error(), "LOCALAPPDATA is not set");
  const std::string latin1 = H + "\nName=caf\xe9\n";
  write(latin1);
  const auto refused = force_borderless_display(local.path());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("couldn't read " + file.string() + ": "))
      << refused.error();
  EXPECT_EQ(read(), latin1);

  // A file in place of the folder: it cannot be created.
  fs::remove_all(local / "Tessel");
  std::ofstream(local / "Tessel") << "x";
  const auto blocked = force_borderless_display(local.path());
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("couldn't ")) << blocked.error();
}

}  // namespace
