// A launcher core around a fake shell, a steerable monotonic clock and recording hooks, for the
// setup hook and exit tests. The exit log goes to a temporary LOCALAPPDATA.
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
#include "app/hooks.hpp"
#include "app/lifecycle.hpp"
#include "coop/coop_owner.hpp"
#include "core/stop_wait.hpp"
#include "testing/fake_shell/fake_shell.hpp"
#include "testing/fake_shell/file_text.hpp"
#include "testing/fake_shell/fixed_folders.hpp"
#include "testing/fake_shell/scoped_env.hpp"
#include "testing/support/temp_dir.hpp"
#include "testing/support/test_clock.hpp"
#include "testing/support/test_owners.hpp"

namespace ql::testing {

// The messages of a log file, without their time prefixes.
inline std::vector<std::string> log_messages(const std::filesystem::path& file) {
  // Static, so the pattern is compiled once and not for each call.
  static const std::regex prefix(R"(^\[\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z\] )");
  std::vector<std::string> messages;
  std::istringstream in(read_file(file));
  for (std::string line; std::getline(in, line);) {
    // A line whose prefix does not match is kept whole, so a malformed time stamp shows up as a
    // failed comparison.
    messages.push_back(std::regex_replace(line, prefix, ""));
  }
  return messages;
}

// Every neighbouring interface at once, each operation a replaceable function; the defaults
// behave like a launcher whose neighbours have nothing to do.
class FakeHooks final : public auth::DeepLinkHooks,
                        public runtime::Prefetch,
                        public coop::BackgroundThreads,
                        public coop::HostSessions,
                        public servers::SelectedGame,
                        public install::GameFilesWarmUp,
                        public launch::JobControl {
 public:
  // The overrides below call these members at the time of the call. A test may therefore replace
  // one after hooks() was taken, as long as no thread is calling it meanwhile.
  std::function<void()> on_register_deep_link_listener = [] {};
  std::function<void()> on_handle_launch_deep_links = [] {};
  std::function<void()> on_runtime_prefetch = [] {};
  std::function<void(std::stop_token)> on_client_world_ready_thread = [](std::stop_token) {};
  std::function<void(std::stop_token)> on_p2p_control_thread = [](std::stop_token) {};
  std::function<bool()> on_find_running_host_session = [] { return false; };
  std::function<std::uint32_t()> on_stop_all_player_host_sessions = [] { return 0u; };
  // Reports the sessions as gone at once, whatever the limit.
  std::function<bool(std::chrono::milliseconds)> on_wait_player_host_sessions_gone =
      [](std::chrono::milliseconds) { return true; };
  std::function<void()> on_shutdown_transport_module = [] {};
  std::function<std::optional<std::filesystem::path>()> on_selected_game_exe = [] {
    return std::optional<std::filesystem::path>();
  };
  std::function<void(const std::filesystem::path&)> on_spawn_game_files_warm_up =
      [](const std::filesystem::path&) {};
  std::function<std::expected<void, std::string>(std::uint32_t)> on_terminate_job_processes =
      [](std::uint32_t) -> std::expected<void, std::string> { return {}; };
  std::function<std::expected<void, std::string>(std::uint32_t)> on_end_launched_game =
      [](std::uint32_t) -> std::expected<void, std::string> { return {}; };

  void register_deep_link_listener() override { on_register_deep_link_listener(); }
  void handle_launch_deep_links() override { on_handle_launch_deep_links(); }
  // A coroutine: the function runs when the returned task is awaited or spawned, not when this is
  // called.
  asio::awaitable<void> runtime_prefetch_task() override {
    on_runtime_prefetch();
    co_return;
  }
  void client_world_ready_thread(std::stop_token stop) override {
    on_client_world_ready_thread(std::move(stop));
  }
  void p2p_control_thread(std::stop_token stop) override { on_p2p_control_thread(std::move(stop)); }
  bool find_running_host_session() override { return on_find_running_host_session(); }
  std::uint32_t stop_all_player_host_sessions() override {
    return on_stop_all_player_host_sessions();
  }
  bool wait_player_host_sessions_gone(std::chrono::milliseconds limit) override {
    return on_wait_player_host_sessions_gone(limit);
  }
  void shutdown_transport_module() override { on_shutdown_transport_module(); }
  std::optional<std::filesystem::path> selected_game_exe() override {
    return on_selected_game_exe();
  }
  void spawn_game_files_warm_up(const std::filesystem::path& folder) override {
    on_spawn_game_files_warm_up(folder);
  }
  std::expected<void, std::string> terminate_job_processes(std::uint32_t code) override {
    return on_terminate_job_processes(code);
  }
  std::expected<void, std::string> end_launched_game(std::uint32_t code) override {
    return on_end_launched_game(code);
  }

  // Each pointer that is set leads back to this one object, so it must outlive the Hooks. The
  // registry and the vault have no fake here and stay null; of the two, stand_ins_of() names only
  // the vault.
  app::Hooks hooks() {
    return app::Hooks{.deep_links = this,
                      .runtime_prefetch = this,
                      .coop_threads = this,
                      .host_sessions = this,
                      .selected_game = this,
                      .game_files_warm_up = this,
                      .jobs = this,
                      .user_registry = nullptr,
                      .credential_vault = nullptr};
  }
};

// A wait that a test function answers.
class FunctionStopWait final : public core::StopWait {
 public:
  using Wait = std::function<bool(std::chrono::milliseconds, std::stop_token)>;
  explicit FunctionStopWait(Wait wait) : wait_(std::move(wait)) {}
  bool wait_for(std::chrono::steady_clock::duration period, std::stop_token stop) const override {
    // Cuts the period down to whole milliseconds: 1500 µs reaches the function as 1 ms.
    return wait_(std::chrono::duration_cast<std::chrono::milliseconds>(period), std::move(stop));
  }

 private:
  Wait wait_;
};

// The order of the members matters: each is built from ones declared above it, and they are
// destroyed in reverse. Keep folders before owners, fakes before hooks and rebuild_wait before
// threads.
class LifecycleHarness {
 public:
  TempDir local{"ql-local"};
  TempDir roaming{"ql-roaming"};
  // Takes its path from local, so it must come after it.
  ScopedEnv local_env{"LOCALAPPDATA", local.path()};
  FixedFolders folders{roaming.path(), local.path()};
  config::Settings settings = offline_settings();
  TestClock clock;
  // Holds the address of clock, which has to be declared first so that it outlives the owners.
  // Times such as elapsedMs in the exit log come from it.
  TestOwners owners{settings, folders, {.clock = &clock}};
  // This and the next two are references into owners, shortcuts that tests use to set and read the
  // state the launcher code works on.
  core::ProcessState& state = owners.owners.core.state();
  logs::SessionLogState& session_logs = owners.owners.launch.session_logs();
  coop::CoopOwner& coop = owners.owners.coop;
  FakeShell shell;
  FakeHooks fakes;
  // Holds pointers to fakes, so functions changed there later take effect through this copy too.
  app::Hooks hooks = fakes.hooks();
  // The rebuild's pause; the default records nothing and returns at once, unstopped.
  FunctionStopWait::Wait pause = [](std::chrono::milliseconds, std::stop_token) { return true; };
  // Reads pause at each call instead of copying it, so a test can set pause after construction. It
  // must do so before it starts a rebuild, since the rebuild's thread calls it.
  FunctionStopWait rebuild_wait{[this](std::chrono::milliseconds d, std::stop_token stop) {
    return pause(d, std::move(stop));
  }};
  app::LifecycleThreads threads{rebuild_wait};

  // Built anew on each call, but always around the same owners, shell and threads. It points into
  // the harness and must not outlive it.
  app::App app() {
    return app::App{
        .context = owners.context(), .shell = &shell, .hooks = hooks, .threads = threads};
  }

  std::filesystem::path exit_log() const { return local / "Velmora/Logs/launcher-exit.log"; }
  std::vector<std::string> exit_messages() const { return log_messages(exit_log()); }

  // Records a call by name.
  void record(std::string call) {
    // Hooks may run on other threads than the test's, so the list is guarded.
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  // Returns a copy made under the lock, so the caller can compare it without holding the lock.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  // Waits for the window-rebuild thread to end; false if it did not within 20 s.
  bool wait_rebuild_thread() {
    // Polls up to 2000 times, 10 ms apart, and returns at once when no rebuild is running. The
    // final check asks again, so a thread that ended during the last sleep counts as ended.
    for (int i = 0; i < 2000 && threads.window_rebuild_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !threads.window_rebuild_running();
  }

  // The threads end before any member is destroyed. Left to the members' own order, mutex_ and
  // calls_ would go first, while a hook could still be recording into them.
  ~LifecycleHarness() {
    threads.stop();
    owners.stop();
  }

 private:
  // Mutable so that the const calls() can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace ql::testing
