// A launcher core around a fake shell, a steerable monotonic clock and recording services, for
// the setup hook and exit tests. The exit log goes to a temporary LOCALAPPDATA.
#pragma once

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "app/services.hpp"
#include "testing/fake_shell/fake_shell.hpp"
#include "testing/fake_shell/file_text.hpp"
#include "testing/fake_shell/fixed_folders.hpp"
#include "testing/fake_shell/scoped_env.hpp"
#include "testing/support/temp_dir.hpp"

namespace ql::testing {

// Wall clock as is; the monotonic clock stands still until a test or a fake advances it.
class SteppedClock final : public platform::Clock {
 public:
  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::now();
  }
  std::chrono::steady_clock::time_point steady_now() const override {
    return base_ + std::chrono::milliseconds(offset_ms_.load());
  }
  void advance(std::chrono::milliseconds by) { offset_ms_ += by.count(); }

 private:
  std::chrono::steady_clock::time_point base_ = std::chrono::steady_clock::now();
  std::atomic<std::int64_t> offset_ms_{0};
};

// The messages of a log file, without their time prefixes.
inline std::vector<std::string> log_messages(const std::filesystem::path& file) {
  static const std::regex prefix(R"(^\[\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z\] )");
  std::vector<std::string> messages;
  std::istringstream in(read_file(file));
  for (std::string line; std::getline(in, line);) {
    messages.push_back(std::regex_replace(line, prefix, ""));
  }
  return messages;
}

class LifecycleHarness {
 public:
  TempDir local{"ql-local"};
  TempDir roaming{"ql-roaming"};
  ScopedEnv local_env{"LOCALAPPDATA", local.path()};
  FixedFolders folders{roaming.path(), local.path()};
  config::Settings settings{};
  core::ProcessState state;
  core::TaskRuntime runtime;
  FakeShell shell;
  SteppedClock clock;
  app::Services services = app::default_services();

  app::App app() {
    return app::App{&settings, &state, &runtime, &shell, &folders, &clock, &services};
  }

  std::filesystem::path exit_log() const { return local / "Velmora/Logs/launcher-exit.log"; }
  std::vector<std::string> exit_messages() const { return log_messages(exit_log()); }

  // Records a call by name.
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  // Waits for the window-rebuild thread to end; false if it did not within 20 s.
  bool wait_rebuild_thread() {
    for (int i = 0; i < 2000 && state.window_rebuild_running.load(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !state.window_rebuild_running.load();
  }

  ~LifecycleHarness() {
    wait_rebuild_thread();
    runtime.shutdown();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace ql::testing
