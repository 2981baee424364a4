// The co-op control channel against the fake backend over HTTPS: a signed-in player on the
// official server (the accounts' real sessions give the tokens), the fake's control queue and
// session routes, a game folder with the six co-op files, a test clock whose waits move it, and
// recording doubles of the presence metrics, the transport module and the co-op sessions.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "coop/control_loop.hpp"
#include "coop/presence.hpp"
#include "install/install_state.hpp"
#include "testing/fake_backend/fake_coop_control.hpp"
#include "testing/support/temp_dir.hpp"
#include "testing/support/test_clock.hpp"
#include "tests/coop/realm_fixture.hpp"

namespace ql::coop {

// Fixed figures of this PC: 16 GiB free of which 24 GiB may be committed, 8 processors, and a
// processor that is busy 1 of every 4 units between two readings.
class ScriptedPresenceMetrics final : public platform::PresenceMetrics {
 public:
  std::expected<platform::ProcessorTimes, platform::OsError> processor_times() const override {
    std::lock_guard lock(mutex_);
    // The totals grow by equal steps, so two successive readings differ by the same amounts
    // whenever they are taken. Kernel plus user grows by 4000, of which 3000 is idle, leaving 1000
    // / 4000 busy. Starting at 1 makes the first reading 3000, 3400 and 600.
    const std::uint64_t n = readings_++;
    // idle 3000, kernel (with idle) 3400 and user 600 more at each reading: 25 % busy.
    return platform::ProcessorTimes{.idle = 3000 * n, .kernel = 3400 * n, .user = 600 * n};
  }
  std::expected<platform::CommitMemory, platform::OsError> commit_memory() const override {
    // 16 GiB is 16384 MiB. The odd 12345 bytes are less than one MiB, so the headroom reads as
    // 24576 whole MiB only when it is rounded down.
    return platform::CommitMemory{.free_physical_bytes = 16ull << 30,
                                  .commit_headroom_bytes = (24ull << 30) + 12345};
  }
  bool power_saver() const override { return true; }
  std::uint32_t logical_cpu_count() const override { return 8; }

 private:
  mutable std::mutex mutex_;
  mutable std::uint64_t readings_ = 1;
};

// Hands out a copy of the status under the lock, so a test can replace it with set while the
// loop's thread is reading.
class ScriptedPeerStatus final : public TransportReadinessSource {
 public:
  TransportReadiness transport_readiness() override {
    std::lock_guard lock(mutex_);
    return status_;
  }
  void set(TransportReadiness status) {
    std::lock_guard lock(mutex_);
    status_ = status;
  }

 private:
  std::mutex mutex_;
  // Ready from the start, so a test that never calls set sees a working transport. The id is above
  // 2^53, which a JSON number read as a double could not hold exactly.
  TransportReadiness status_{
      .loaded = true, .peer_id = 76561198000000042ull, .networking_ready = true};
};

// Every pause moves the test clock on by its length at once, and is recorded.
class ClockMovingWait final : public core::StopWait {
 public:
  explicit ClockMovingWait(::ql::testing::TestClock& clock) : clock_(clock) {}
  // Returns true only if no stop was requested by the end of the pause. A stop requested
  // beforehand leaves the clock and the record untouched; one that arrives during the pause finds
  // it already recorded and the clock already moved.
  bool wait_for(std::chrono::steady_clock::duration period, std::stop_token stop) const override {
    if (stop.stop_requested()) return false;
    {
      // The lock covers only the record, so waits() is not held up by the clock or the real sleep
      // below.
      std::lock_guard lock(mutex_);
      waits_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(period));
    }
    clock_.advance(period);
    // A little real time, so a loop that only pauses still lets the test look in.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return !stop.stop_requested();
  }
  std::vector<std::chrono::milliseconds> waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
  }

 private:
  ::ql::testing::TestClock& clock_;
  // Mutable, because wait_for is const in the interface but has to record.
  mutable std::mutex mutex_;
  mutable std::vector<std::chrono::milliseconds> waits_;
};

// The co-op sessions as the control messages reach them, recorded.
class RecordingControlSessions final : public ControlSessions {
 public:
  bool is_registered(std::string_view session_id) override {
    std::lock_guard lock(mutex_);
    return std::find(registered.begin(), registered.end(), session_id) != registered.end();
  }
  bool submit_ice_signal(std::string_view session_id, std::uint32_t generation,
                         std::string_view from, std::string_view kind,
                         std::string_view data) override {
    std::lock_guard lock(mutex_);
    // Gives, for example, "signal hunt-1 11 acc-9 offer v=0". The signal is recorded whether or
    // not accept_signals lets it through.
    calls.push_back("signal " + std::string(session_id) + " " + std::to_string(generation) + " " +
                    std::string(from) + " " + std::string(kind) + " " + std::string(data));
    return accept_signals;
  }
  std::expected<void, std::string> stop_session(std::string_view session_id,
                                                std::uint32_t generation) override {
    record("stop " + std::string(session_id) + " " + std::to_string(generation));
    return {};
  }
  bool request_peer_refresh(std::string_view session_id, std::uint32_t generation) override {
    record("refresh " + std::string(session_id) + " " + std::to_string(generation));
    return true;
  }
  // An empty optional means that this PC can take a host offer; a text is the reason for
  // declining.
  std::optional<std::string> host_busy_reason() override {
    std::lock_guard lock(mutex_);
    return busy;
  }
  void emit_realm_notice(std::string_view reason) override {
    record("notice " + std::string(reason));
  }
  void signal_host_lost(std::string_view reason) override {
    record("host lost " + std::string(reason));
  }
  std::expected<void, std::string> bootstrap_host_session(std::string_view access_token,
                                                          std::string_view session_id) override {
    // Locks here instead of calling record, which would lock the same non-recursive mutex a second
    // time. The call is noted before the failure is returned, so a failed start still appears in
    // recorded().
    std::lock_guard lock(mutex_);
    calls.push_back("bootstrap " + std::string(session_id));
    bootstrap_tokens.emplace_back(access_token);
    if (bootstrap_failure) return std::unexpected(*bootstrap_failure);
    return {};
  }
  std::expected<void, std::string> join_session(std::string&,
                                                const ControlMessage& message) override {
    // A message without a session id is recorded as "join " with nothing after it.
    record("join " + message.session_id.value_or(""));
    return {};
  }

  std::vector<std::string> recorded() const {
    std::lock_guard lock(mutex_);
    return calls;
  }
  void set_busy(std::optional<std::string> reason) {
    std::lock_guard lock(mutex_);
    busy = std::move(reason);
  }
  void set_registered(std::vector<std::string> sessions) {
    std::lock_guard lock(mutex_);
    registered = std::move(sessions);
  }

  // These two fields are read and written without a common lock. Starting the loop's thread makes
  // earlier writes visible to it, but a write while it runs would be a data race; use the set_
  // methods for what must change then.
  std::optional<std::string> bootstrap_failure;  // set before the loop starts
  bool accept_signals = true;                    // set before the loop starts

 private:
  // Must not be called with mutex_ held, since the lock would then never be obtained.
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls.push_back(std::move(call));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> calls;
  std::vector<std::string> bootstrap_tokens;
  std::vector<std::string> registered;
  std::optional<std::string> busy;
};

class ControlChannelFixture : public RealmHostFixture {
 protected:
  ControlChannelFixture() {
    fake.add_routes(::ql::testing::core_routes());
    fake.add_routes(control.routes(accounts));
    control.set_poll_hold(std::chrono::milliseconds(20));
    // The folder has to exist first, because an output stream creates a file but not its parent
    // folders.
    std::filesystem::create_directories(game_folder);
    for (const char* name : {"Game.exe", "InternalServer.exe", "winmm.dll", "transport.dll",
                             "transport-runtime.dll", "admission.pub"}) {
      // Each file holds its own name, so the six hashes differ. The temporary stream closes at the
      // end of the statement, so the contents are written before anything hashes them.
      std::ofstream(game_folder / name) << "contents of " << name;
    }
  }

  // Ends the loop while all members, and the base fixture with its fake backend, still exist.
  ~ControlChannelFixture() override { stop_loop(); }

  // The functions capture this fixture, so the returned value must not outlive it. The file names
  // must match those the constructor creates.
  HostRuntimeEnv runtime_env() {
    return HostRuntimeEnv{
        .game_executable = [this]() -> std::optional<std::filesystem::path> {
          return game_folder / "Game.exe";
        },
        .coop_files = [this]() -> std::optional<CoopRuntimeFiles> {
          // Read at each call, so turning co-op off takes effect without building a new
          // environment.
          if (!coop_on.load()) return std::nullopt;
          return CoopRuntimeFiles{.internal_server = "InternalServer.exe",
                                  .loader_proxy = "winmm.dll",
                                  .transport_module = "transport.dll",
                                  .transport_runtime = "transport-runtime.dll",
                                  .admission_public_key = "admission.pub"};
        },
        .install = &install,
        .check_coop_game_files =
            [](const std::filesystem::path&) -> std::expected<void, std::string> { return {}; }};
  }

  PresenceEnv presence_env() {
    return PresenceEnv{.backend = app,
                       .state = presence,
                       .metrics = metrics,
                       .clock = clock,
                       .wait = wait,
                       .runtime = runtime_env(),
                       .transport = peer,
                       .launched_game_pid = [this] { return launched_game.load(); },
                       .hosted_sessions = [] { return std::vector<HostedSessionView>{}; }};
  }

  std::filesystem::path settings_file() const { return temp / "settings" / kHostSettingsFile; }

  // Starts the loop on its own thread.
  void start_loop() {
    // Both environments must exist before the thread starts, since report_presence dereferences
    // presence_env_ on that thread. Do not call this while a loop runs: emplace would destroy the
    // environments it is using.
    presence_env_.emplace(presence_env());
    loop_env_.emplace(ControlLoopEnv{
        .backend = app,
        .clock = clock,
        .wait = wait,
        .host_settings_path = [this]() -> std::expected<std::filesystem::path, std::string> {
          std::error_code ec;
          // Succeeds when the folder is already there, so a test may put its own settings file in
          // place before starting the loop.
          std::filesystem::create_directories(settings_file().parent_path(), ec);
          if (ec) return std::unexpected("no settings folder");
          return settings_file();
        },
        .coop_on = [this] { return coop_on.load(); },
        .report_presence =
            [this](std::string_view token, std::stop_token stop) {
              return report_p2p_presence(*presence_env_, token, std::move(stop));
            },
        .sessions = sessions,
        .log =
            [this](std::string_view line) {
              // Lines arrive on the loop's thread while a test may be reading them through
              // log_lines.
              std::lock_guard lock(log_mutex_);
              log_.emplace_back(line);
            }});
    // The thread passes its own stop token to the lambda, so request_stop in stop_loop reaches the
    // loop through it.
    loop_ = std::jthread([this](std::stop_token stop) { p2p_control_loop(*loop_env_, stop); });
  }

  void stop_loop() {
    // Nothing is joinable before a start or after an earlier stop, so the destructor can call this
    // again after a test has done so.
    if (!loop_.joinable()) return;
    loop_.request_stop();
    loop_.join();
  }

  // Waits (in real time, at most 60 s) until `done` holds.
  static bool eventually(const std::function<bool()>& done) {
    // Uses the real clock, because the test clock jumps by up to a minute at each pause and would
    // use up the limit almost at once.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last look, for a condition that came true during the final sleep.
    return done();
  }

  std::vector<std::string> log_lines() const {
    std::lock_guard lock(log_mutex_);
    return log_;
  }

  // Binary mode keeps the line ends as stored, so tests can compare exact bytes. A missing file
  // gives an empty string.
  std::string stored_settings() const {
    std::ifstream in(settings_file(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  ::ql::testing::FakeCoopControl control;
  ::ql::testing::TempDir temp{"ql-coop-control"};
  // Built from temp, so it must be declared after it; wait likewise needs clock before it.
  std::filesystem::path game_folder = temp / "game";
  ::ql::testing::TestClock clock;
  ClockMovingWait wait{clock};
  ScriptedPresenceMetrics metrics;
  ScriptedPeerStatus peer;
  RecordingControlSessions sessions;
  install::InstallState install;
  PresenceState presence;
  // Atomic, because the loop's thread reads these two values while a test may change them.
  std::atomic<bool> coop_on{true};
  std::atomic<std::uint32_t> launched_game{0};

 private:
  std::optional<PresenceEnv> presence_env_;
  std::optional<ControlLoopEnv> loop_env_;
  mutable std::mutex log_mutex_;
  std::vector<std::string> log_;
  std::jthread loop_;  // last: joined before what it uses ends
};

}  // namespace ql::coop
