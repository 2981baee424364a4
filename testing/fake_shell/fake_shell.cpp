/*
 * Serves the shell interface from in-memory fields: the overrides change or append to them, while
 * the test controls arrange them and read them back. One mutex guards them all, and each method
 * that touches a field holds it for its whole body. The readers hand out copies, which stay valid
 * while other threads go on recording.
 */
#include "testing/fake_shell/fake_shell.hpp"

namespace ql::testing {

void FakeShell::emit(std::string_view event, const nlohmann::json& payload) {
  std::lock_guard lock(mutex_);
  emitted_.emplace_back(std::string(event), payload);
}

bool FakeShell::has_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  return windows_.contains(label);
}

std::expected<void, std::string> FakeShell::focus_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (!windows_.contains(label)) return std::unexpected("window not found");
  return {};
}

std::expected<void, std::string> FakeShell::create_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  // Scripted failures are used up first and record nothing: after a count of 2, two calls fail and
  // the third creates the window.
  if (failures_left_ > 0) {
    --failures_left_;
    return std::unexpected(failure_text_);
  }
  windows_.emplace(label);
  created_.emplace_back(label);
  return {};
}

void FakeShell::request_exit(int code) {
  std::lock_guard lock(mutex_);
  exit_requests_.push_back(code);
}

void FakeShell::post_to_event_loop(std::function<void()> task) {
  // Runs on the caller's thread before returning. mutex_ is not held here, so the task may call
  // back into this shell without deadlocking.
  task();
}

std::expected<void, std::string> FakeShell::open(std::string_view url_or_path) {
  std::lock_guard lock(mutex_);
  opened_.emplace_back(url_or_path);
  // An empty text means success, so fail_open("") ends the failures.
  if (!open_failure_.empty()) return std::unexpected(open_failure_);
  return {};
}

void FakeShell::fail_open(std::string text) {
  std::lock_guard lock(mutex_);
  open_failure_ = std::move(text);
}

std::vector<std::string> FakeShell::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::optional<std::filesystem::path> FakeShell::pick_folder(std::string_view) {
  return std::nullopt;
}

void FakeShell::add_window(std::string label) {
  std::lock_guard lock(mutex_);
  windows_.insert(std::move(label));
}

void FakeShell::remove_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (auto it = windows_.find(label); it != windows_.end()) windows_.erase(it);
}

void FakeShell::fail_create_window(int count, std::string text) {
  std::lock_guard lock(mutex_);
  failures_left_ = count;
  failure_text_ = std::move(text);
}

std::vector<std::string> FakeShell::created_windows() const {
  std::lock_guard lock(mutex_);
  return created_;
}

std::vector<int> FakeShell::exit_requests() const {
  std::lock_guard lock(mutex_);
  return exit_requests_;
}

std::vector<std::pair<std::string, nlohmann::json>> FakeShell::emitted() const {
  std::lock_guard lock(mutex_);
  return emitted_;
}

}  // namespace ql::testing
