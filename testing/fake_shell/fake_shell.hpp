// A shell without a window system, for the lifecycle tests: windows are labels in a set,
// window creation can be made to fail a number of times, and exit requests, emitted events and
// opened paths are recorded. Safe to use from the window-rebuild thread.
#pragma once

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/shell.hpp"

namespace ql::testing {

class FakeShell final : public shell::Shell {
 public:
  void emit(std::string_view event, const nlohmann::json& payload) override;
  bool has_window(std::string_view label) override;
  std::expected<void, std::string> focus_window(std::string_view label) override;
  std::expected<void, std::string> create_window(std::string_view label) override;
  void request_exit(int code) override;
  void post_to_event_loop(std::function<void()> task) override;
  std::expected<void, std::string> open(std::string_view url_or_path) override;
  std::optional<std::filesystem::path> pick_folder(std::string_view title) override;

  // ---- Test controls ----
  void add_window(std::string label);
  void remove_window(std::string_view label);
  // The next `count` window creations fail with `text`.
  void fail_create_window(int count, std::string text);
  // Every later open fails with `text`.
  void fail_open(std::string text);

  std::vector<std::string> created_windows() const;
  std::vector<int> exit_requests() const;
  std::vector<std::pair<std::string, nlohmann::json>> emitted() const;
  // What open was asked to open, in order (failed opens included).
  std::vector<std::string> opened() const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> windows_;
  std::vector<std::string> created_;
  int failures_left_ = 0;
  std::string failure_text_;
  std::vector<int> exit_requests_;
  std::vector<std::pair<std::string, nlohmann::json>> emitted_;
  std::vector<std::string> opened_;
  std::string open_failure_;
};

}  // namespace ql::testing
