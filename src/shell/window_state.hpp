// The window-state store: size, position, maximized, visible and full-screen of each window,
// kept in ".window-state.json" in the launcher's data folder and restored at the next start.
// Decorations are never stored or restored: the window keeps its configured frame.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ql::shell {

// Which properties are restored and saved (the plugin's flag bits).
enum StateFlags : unsigned {
  kStateSize = 1,
  kStatePosition = 2,
  kStateMaximized = 4,
  kStateVisible = 8,
  kStateDecorations = 16,
  kStateFullscreen = 32,
};
inline constexpr unsigned kRestoredState =
    kStateSize | kStatePosition | kStateMaximized | kStateVisible | kStateFullscreen;  // 47

struct WindowState {
  int width = 0, height = 0;  // logical pixels
  int x = 0, y = 0;
  bool maximized = false;
  bool visible = true;
  bool fullscreen = false;
  friend bool operator==(const WindowState&, const WindowState&) = default;
};

using WindowStates = std::map<std::string, WindowState, std::less<>>;

inline constexpr const char* kWindowStateFile = ".window-state.json";

// Reads the file; a missing file gives no states, a file that cannot be read is renamed with
// ".bad" appended and gives no states.
WindowStates load_window_states(const std::filesystem::path& file);

// The states in the file's text; none when the text is not a valid state file.
std::optional<WindowStates> parse_window_states(std::string_view text);

// Writes the file through a ".tmp" file moved over the old one.
bool save_window_states(const std::filesystem::path& file, const WindowStates& states);

}  // namespace ql::shell
