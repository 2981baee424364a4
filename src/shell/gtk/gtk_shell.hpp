// The desktop shell on GTK 3 + WebKitGTK 4.1: window "main" with its web view, the local origin
// "app://localhost" serving the embedded web UI, the invoke bridge behind the IPC gate, events to
// the page, and the plugins (single instance, opener, dialogs, deep links, window state, process
// control, self-update) registered by name in the order the caller gives.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_context.hpp"
#include "shell/ipc_router.hpp"
#include "shell/shell.hpp"
#include "shell/single_instance.hpp"

namespace ql::shell::gtk {

struct ShellOptions {
  // Started by WebKitWebDriver: automation allowed, website data kept in memory only.
  bool automation = false;
  // The program's own command line, executable path first (deep links it was started with).
  std::vector<std::string> start_args;
  // Where ".window-state.json" lives (the launcher's roaming data folder).
  std::filesystem::path state_folder;
  // Where the web view keeps its website data and caches.
  std::filesystem::path web_data_folder;
  std::filesystem::path web_cache_folder;
};

// What `run` installs before the application is built.
struct ShellHooks {
  CommandDispatch invoke;
  std::function<void()> setup;
  std::function<void(const RunEvent&)> run_event;
  std::function<void(const InstanceMessage&)> second_instance;
  // The self-update's operations by name ("check", "download", "install",
  // "download_and_install"); it answers through `respond` from any thread. Empty: each
  // operation answers that launcher updates are not available.
  std::function<void(std::string_view operation, Responder respond)> updater;
};

struct RunOutcome {
  int exit_code = 0;
  bool restart = false;
};

class GtkShell;

// Collects the plugins and hooks, then builds the shell from the fixed configuration.
class ShellBuilder {
 public:
  explicit ShellBuilder(ShellOptions options) : options_(std::move(options)) {}
  // Registers a plugin by its name; an unknown name fails.
  [[nodiscard]] std::expected<void, std::string> plugin(std::string_view name);
  void hooks(ShellHooks hooks) { hooks_ = std::move(hooks); }
  // The single-instance plugin's listener (from acquire_single_instance).
  void instance_listener(std::unique_ptr<InstanceListener> listener) {
    listener_ = std::move(listener);
  }
  [[nodiscard]] std::expected<std::unique_ptr<GtkShell>, std::string> build(
      std::shared_ptr<const config::AppContext> context);

 private:
  ShellOptions options_;
  std::vector<std::string> plugins_;
  ShellHooks hooks_;
  std::unique_ptr<InstanceListener> listener_;
};

class GtkShell final : public Shell {
 public:
  ~GtkShell() override;

  // Runs the event loop: creates window "main", calls the setup hook, and returns when the loop
  // ends (after LoopExit was delivered).
  RunOutcome run();

  void emit(std::string_view event, const nlohmann::json& payload) override;
  bool has_window(std::string_view label) override;
  [[nodiscard]] std::expected<void, std::string> focus_window(std::string_view label) override;
  [[nodiscard]] std::expected<void, std::string> create_window(std::string_view label) override;
  void request_exit(int code) override;
  // Ends the loop like an exit with code 0 and tells the caller to start the program again
  // (RunOutcome::restart); an exit that is prevented cancels the restart.
  void request_restart();
  void post_to_event_loop(std::function<void()> task) override;
  [[nodiscard]] std::expected<void, std::string> open(std::string_view url_or_path) override;
  std::optional<std::filesystem::path> pick_folder(std::string_view title) override;
  int listen(std::string_view event, EventHandler handler) override;
  void unlisten(int id) override;

  struct Impl;

 private:
  friend class ShellBuilder;
  explicit GtkShell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace ql::shell::gtk
