// The wall time of one host presence cycle against the fake backend on 127.0.0.1 over HTTPS,
// with this machine's real figures (the 200 ms processor sample included) and six co-op files
// of realistic sizes: the first cycle (the file-hash cache is empty) and the following ones (the
// cache spares rereading the files), and the hashing of the six files alone, cold and cached.
//
//   coop_presence_bench [--cycles N] [--exe-mib N]
//
// Prints one name=value line per figure.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "auth/sessions.hpp"
#include "bench/memory_session_store.hpp"
#include "coop/presence.hpp"
#include "install/install_state.hpp"
#include "testing/fake_backend/fake_accounts.hpp"
#include "testing/fake_backend/fake_coop_control.hpp"
#include "testing/support/temp_dir.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes a copy, so sorting leaves the caller's order alone. An even count gives the upper of the
// two middle values: with 10 values it is index 5, the sixth smallest. An empty list gives 0.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

using ql::bench::MemoryStore;

// Gives the same ready answer on each call, so a cycle needs no running transport.
class BenchTransportReady final : public ql::coop::TransportReadinessSource {
 public:
  ql::coop::TransportReadiness transport_readiness() override {
    return {.loaded = true, .peer_id = 42, .networking_ready = true};
  }
};

// Fills the file in blocks of 1 MiB with a shorter last one: 64 bytes go out as a single 64-byte
// write. The content is one repeated letter; only the size matters to the figures.
void write_file(const std::filesystem::path& path, std::size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  std::string block(1 << 20, 'q');
  for (std::size_t left = bytes; left > 0;) {
    const std::size_t n = std::min(left, block.size());
    out.write(block.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
}

}  // namespace

int main(int argc, char** argv) {
  int cycles = 10;
  std::size_t exe_mib = 160;
  // Options are read as name and value pairs. A last name without a value is ignored, and so is a
  // pair with an unknown name.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view option = argv[i];
    // At least 1, also when the value is 0 or not a number: the figures at the end need one cycle
    // after the first.
    if (option == "--cycles") cycles = std::max(1, std::atoi(argv[i + 1]));
    if (option == "--exe-mib") exe_mib = static_cast<std::size_t>(std::atoi(argv[i + 1]));
  }

  ql::testing::FakeBackend fake;
  ql::testing::FakeAccounts accounts;
  ql::testing::FakeCoopControl control;
  fake.add_routes(accounts.routes());
  fake.add_routes(ql::testing::core_routes());
  fake.add_routes(control.routes(accounts));
  accounts.add_account({.email = "bench@example.com", .password = "pw", .display_name = "Bench"});
  // The store starts with a refresh token only, so the access token below has to be obtained from
  // the fake backend.
  MemoryStore store;
  (void)store.write(ql::backend::BackendTarget::official(),
                    accounts.sign_in("bench@example.com").refresh_token);
  const ql::config::BackendSettings settings{.official_url = fake.url(),
                                             .extra_ca_pem = ql::testing::FakeBackend::ca_pem()};
  ql::backend::BackendClients clients;
  // Sessions is given pointers to the clients, settings and store, so these are declared before it
  // and outlive it.
  ql::auth::Sessions sessions{
      ql::auth::SessionsEnv{.clients = &clients, .settings = &settings, .store = &store}};
  const ql::backend::OfficialBackend app{clients, settings, sessions};
  const auto token = sessions.get_access_token(ql::backend::BackendTarget::official());
  if (!token) {
    std::fprintf(stderr, "no access token: %s\n", token.error().c_str());
    return 1;
  }

  ql::testing::TempDir folder("ql-presence-bench");
  const auto game = folder.path() / "game";
  std::filesystem::create_directories(game);
  // Sizes are in bytes; a shift by 20 turns MiB into bytes. By default the sum is 160 + 160 + 2 +
  // 8 + 16 = 346 MiB and 64 bytes.
  const std::pair<const char*, std::size_t> files[] = {
      {"Game.exe", exe_mib << 20}, {"InternalServer.exe", exe_mib << 20}, {"winmm.dll", 2 << 20},
      {"transport.dll", 8 << 20},  {"transport-runtime.dll", 16 << 20},   {"admission.pub", 64}};
  std::size_t total = 0;
  for (const auto& [name, size] : files) {
    write_file(game / name, size);
    total += size;
  }

  // One install state serves all the cycles, because it carries the file hashes from the first
  // cycle to the later ones.
  ql::install::InstallState install;
  ql::coop::PresenceState presence;
  BenchTransportReady transport;
  // The names given here must match the files written above.
  const ql::coop::HostRuntimeEnv runtime{
      .game_executable = [&]() -> std::optional<std::filesystem::path> {
        return game / "Game.exe";
      },
      .coop_files = []() -> std::optional<ql::coop::CoopRuntimeFiles> {
        return ql::coop::CoopRuntimeFiles{.internal_server = "InternalServer.exe",
                                          .loader_proxy = "winmm.dll",
                                          .transport_module = "transport.dll",
                                          .transport_runtime = "transport-runtime.dll",
                                          .admission_public_key = "admission.pub"};
      },
      .install = &install,
      .check_coop_game_files = {}};
  const ql::coop::PresenceEnv env{.backend = app,
                                  .state = presence,
                                  .metrics = ql::platform::system_presence_metrics(),
                                  .clock = ql::platform::system_clock(),
                                  .wait = ql::core::system_stop_wait(),
                                  .runtime = runtime,
                                  .transport = transport,
                                  .launched_game_pid = [] { return std::uint32_t{0}; },
                                  .hosted_sessions = {}};

  // The six files alone: read afresh (a cache of its own), then from the cache.
  {
    // With the shared install state, this measurement would fill its cache and the first cycle
    // would no longer be a cold one. Cold means without cached hashes: the files were written
    // moments ago, so their data may still be in memory.
    ql::install::InstallState cold;
    ql::coop::HostRuntimeEnv fresh = runtime;
    fresh.install = &cold;
    auto start = Clock::now();
    if (!ql::coop::hash_coop_files(fresh)) return 1;
    const double cold_seconds = seconds_since(start);
    start = Clock::now();
    if (!ql::coop::hash_coop_files(fresh)) return 1;
    std::printf("coop_files_mib=%.1f\n", static_cast<double>(total) / (1 << 20));
    std::printf("hash_six_files_cold_seconds=%.4f\n", cold_seconds);
    std::printf("hash_six_files_cached_seconds=%.6f\n", seconds_since(start));
  }

  std::vector<double> warm;
  // Runs one cycle more than asked for: with 10 cycles there are 11 runs, the first printed by
  // itself and the other 10 kept for the median and maximum.
  for (int i = 0; i < cycles + 1; ++i) {
    const auto start = Clock::now();
    const auto ready = ql::coop::report_p2p_presence(env, *token);
    const double took = seconds_since(start);
    // An error and a plain "not ready" both end the benchmark, so the printed figures come from
    // successful cycles alone.
    if (!ready || !*ready) {
      std::fprintf(stderr, "presence cycle failed: %s\n",
                   ready ? "not ready" : ready.error().c_str());
      return 1;
    }
    if (i == 0) {
      std::printf("first_cycle_seconds=%.4f\n", took);
    } else {
      warm.push_back(took);
    }
  }
  std::printf("cycles=%d\n", cycles);
  std::printf("cached_cycle_median_seconds=%.4f\n", median(warm));
  // The maximum can be dereferenced because the cycle count is at least 1, which leaves at least
  // one value in the list.
  std::printf("cached_cycle_max_seconds=%.4f\n", *std::max_element(warm.begin(), warm.end()));
  // A constant, not a measurement, printed so that a reader can subtract the sampling time from
  // the cycle times.
  std::printf("processor_sample_seconds=0.2000\n");
  // The one request taken off is the one for the access token, made before the cycles. The
  // division is by all runs, the first included, and rounds down: 34 requests over 11 runs give 33
  // / 11 = 3.
  std::printf("requests_per_cycle=%zu\n",
              (fake.requests().size() - 1) / static_cast<std::size_t>(cycles + 1));
  return 0;
}
