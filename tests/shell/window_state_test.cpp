/*
 * Exercises saving and loading of window states against real files in a temporary folder. One test
 * makes a round trip through save and load, while the others write JSON text by hand and check
 * what load returns and what it leaves on disk.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "shell/window_state.hpp"
#include "testing/support/temp_dir.hpp"

namespace {

using ql::shell::WindowState;

class WindowStateFile : public ::testing::Test {
 protected:
  void write(const std::string& text) { std::ofstream(file_) << text; }
  ql::testing::TempDir dir_{"ql-window-state"};
  // Built from dir_, so it must stay declared after it: members initialise in declaration order.
  std::filesystem::path file_ = dir_.path() / "data" / ql::shell::kWindowStateFile;
};

TEST_F(WindowStateFile, RestoresWhatWasSavedWithoutDecorations) {
  const WindowState saved{1300, 820, 40, 30, true, true, false};
  // Nothing has created the "data" folder yet, so saving must do that itself.
  ASSERT_TRUE(ql::shell::save_window_states(file_, {{"main", saved}}));
  EXPECT_EQ(ql::shell::load_window_states(file_).at("main"), saved);
  const auto json = nlohmann::json::parse(std::ifstream(file_));
  EXPECT_FALSE(json["main"].contains("decorations"));
  EXPECT_FALSE(json["main"].contains("decorated"));
  EXPECT_FALSE(std::filesystem::exists(file_.string() + ".tmp"));
  EXPECT_EQ(ql::shell::kRestoredState, 47u);
}

TEST_F(WindowStateFile, ADecorationsEntryInTheFileIsIgnored) {
  std::filesystem::create_directories(file_.parent_path());
  // The stream reports no error if the folder is missing, hence the create_directories call first.
  write(R"({"main": {"width": 1200, "height": 720, "x": 5, "y": 6, "maximized": false,
           "visible": true, "fullscreen": false, "decorations": true}})");
  const auto states = ql::shell::load_window_states(file_);
  EXPECT_EQ(states.at("main"), (WindowState{1200, 720, 5, 6, false, true, false}));
}

TEST_F(WindowStateFile, AnUnreadableFileIsSetAsideAndDefaultsApply) {
  std::filesystem::create_directories(file_.parent_path());
  for (const char* text :
       {"{not json", "[]", R"({"main": {"width": "wide"}})",
        R"({"main": {"width": 0, "height": 700, "x": 0, "y": 0, "maximized": false,
            "visible": true, "fullscreen": false}})"}) {
    // Written anew on each pass, because the load before it moved the file away. The last text is
    // well-formed JSON, rejected for its width of 0.
    write(text);
    EXPECT_TRUE(ql::shell::load_window_states(file_).empty()) << text;
    EXPECT_TRUE(std::filesystem::exists(file_.string() + ".bad")) << text;
    EXPECT_FALSE(std::filesystem::exists(file_)) << text;
  }
  EXPECT_TRUE(ql::shell::load_window_states(file_).empty());  // no file at all
}

}  // namespace
