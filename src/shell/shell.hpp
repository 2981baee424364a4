// The desktop shell as the launcher's core sees it: window "main", events to the web UI, exit
// requests, the opener and dialogs, and a way onto the event-loop thread. The GTK + WebKitGTK
// implementation lives in shell/gtk/; tests use a fake. Subsystems never include this header:
// the command layer and src/app hand them what they need.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

namespace ql::shell {

// ---- Run events delivered to the run-event handler ----------------------------------------
struct LoopReady {};
struct WindowEvent {
  enum class Kind { close_requested, destroyed, focused, other };
  std::string label;
  Kind kind = Kind::other;
};
struct ExitRequested {
  std::optional<int> code;             // present for an explicit exit
  std::function<void()> prevent_exit;  // keeps the application running
};
struct LoopExit {};
using RunEvent = std::variant<LoopReady, WindowEvent, ExitRequested, LoopExit>;

class Shell {
 public:
  virtual ~Shell() = default;

  // Sends a named event with a JSON payload to the web UI.
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;

  // Window operations by label ("main").
  virtual bool has_window(std::string_view label) = 0;
  [[nodiscard]] virtual std::expected<void, std::string> focus_window(std::string_view label) = 0;
  // Creates the window from its entry of the fixed configuration.
  [[nodiscard]] virtual std::expected<void, std::string> create_window(std::string_view label) = 0;

  // Asks the application to exit with a code; the shell then delivers an ExitRequested
  // carrying that code.
  virtual void request_exit(int code) = 0;

  // Runs `task` on the event-loop thread.
  virtual void post_to_event_loop(std::function<void()> task) = 0;

  // Opens a URL or folder in the system's handler (an argument vector, never a shell line).
  [[nodiscard]] virtual std::expected<void, std::string> open(std::string_view url_or_path) = 0;

  // A native folder picker; none when cancelled.
  virtual std::optional<std::filesystem::path> pick_folder(std::string_view title) = 0;

  // Native listeners of the shell's own events (for example "deep-link://new-url"). Only events
  // raised by the native side reach them: an event that the page emits goes to the page's own
  // listeners and never here. A shell without native events keeps the defaults.
  using EventHandler = std::function<void(const nlohmann::json& payload)>;
  virtual int listen(std::string_view /*event*/, EventHandler /*handler*/) { return 0; }
  virtual void unlisten(int /*id*/) {}
};

}  // namespace ql::shell
