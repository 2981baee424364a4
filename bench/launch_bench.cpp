// The launcher's own time around a game: from the start request (launch_game) to the game's
// first instruction of main(), and from the game's last instruction to the exit notification
// ("game-exited"). The fake game stamps both ends with the system-wide monotonic clock, so
// the figures hold the launcher's work (settings file, fork, gate, exec; pidfd wake-up, reap,
// session record) and the program loading in between, not the game's own run time. A third
// figure is the launcher's part of a start alone: held start, bind and resume.
//
//   launch_bench [--runs N]     (default 20; prints median and maximum in milliseconds)
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "launch/game_jobs.hpp"
#include "launch/game_start.hpp"
#include "testing/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

std::int64_t monotonic_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void report(const char* what, std::vector<double> ms) {
  std::ranges::sort(ms);
  std::printf("%-34s median %7.2f ms   max %7.2f ms   (%zu runs)\n", what, ms[ms.size() / 2],
              ms.back(), ms.size());
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 20;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
  }
  ql::testing::TempDir games{"ql-bench-game"};
  ql::testing::TempDir local{"ql-bench-local"};
  const fs::path exe = games / "Quellmark-Win64-Shipping.exe";
  fs::copy_file(QL_FAKE_GAME, exe);
  const fs::path record = games / "record.json";
  const fs::path exit_record = games / "exit.txt";

  ql::launch::GameJobs jobs;
  std::atomic<std::uint32_t> launched_pid{0};
  ql::launch::GameTracking tracking{launched_pid};
  ql::logs::SessionLogState session_logs;
  ql::launch::GameExitWatchers watchers{
      [&jobs] { (void)jobs.processes().terminate(58114, ql::platform::JobKind::game); }};

  std::vector<double> to_running;
  std::vector<double> to_notified;
  for (int run = 0; run < runs; ++run) {
    ql::testing::TempDir session{"ql-bench-session"};
    std::promise<std::int64_t> notified;
    ql::launch::GameStartEnv env{
        .jobs = &jobs.processes(),
        .exit = {.tracking = &tracking,
                 .session_logs = &session_logs,
                 .shutdown_transport_if_idle = {},
                 .stop_realm_presence = {},
                 .game_exited = [&notified](std::uint32_t) { notified.set_value(monotonic_ns()); }},
        .watchers = &watchers,
        .inherited_environment = {"QL_FAKE_GAME_RECORD=" + record.string(),
                                  "QL_FAKE_GAME_EXIT_RECORD=" + exit_record.string(),
                                  "QL_FAKE_GAME_DELAY_MS=300", "PATH=/usr/bin"},
        .local_app_data = local.path(),
        .start_coop_transport = {},
        .server_address_accepted = {},
        // Shorter than the launcher's 500 ms so the runs go quicker; the wait is not measured.
        .crash_check = std::chrono::milliseconds(100)};
    ql::launch::GameStartRequest request{
        .game_exe = exe,
        .sign_in = {.user_id = "bench", .display_name = "Bench Player", .exchange_code = "x"},
        .runtime_profile = "production",
        .launch_scope = "official",
        .backend_url = std::nullopt,
        .session_folder = session.path(),
        .metadata = {}};
    const std::int64_t requested = monotonic_ns();
    if (auto started = ql::launch::launch_game(env, request); !started) {
      std::fprintf(stderr, "launch failed: %s\n", started.error().c_str());
      return 1;
    }
    const std::int64_t exited_at_notice = notified.get_future().get();
    const auto game = nlohmann::json::parse(read_text(record));
    const std::int64_t running = game["startedAtNs"].get<std::int64_t>();
    const std::int64_t exiting = std::stoll(read_text(exit_record));
    to_running.push_back(static_cast<double>(running - requested) / 1e6);
    to_notified.push_back(static_cast<double>(exited_at_notice - exiting) / 1e6);
    fs::remove(record);
    fs::remove(exit_record);
  }
  // The launcher's part alone: held start (fork on the spawner thread), bind and resume.
  std::vector<double> own_start;
  for (int run = 0; run < runs; ++run) {
    const std::int64_t begin = monotonic_ns();
    auto game = jobs.processes().start_held({.executable = exe,
                                             .arguments = {},
                                             .environment = {"QL_FAKE_GAME_DELAY_MS=forever"},
                                             .working_folder = games.path()});
    if (!game || !jobs.processes().bind(*game, ql::platform::JobKind::game) || !game->resume()) {
      std::fprintf(stderr, "held start failed\n");
      return 1;
    }
    own_start.push_back(static_cast<double>(monotonic_ns() - begin) / 1e6);
    (void)game->terminate(1);
    game->wait();
  }
  report("start request -> game running", to_running);
  report("held start + bind + resume", own_start);
  report("game exit -> exit notification", to_notified);
  return 0;
}
