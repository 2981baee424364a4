// Two account paths that run on every command or authorised call, timed in-process:
// - a synchronous account command's round trip through dispatch_command (cancel_launcher_handoff);
// - get_access_token answered from the cache (a valid token of a committed session).
// Prints the mean time per call of each; both should stay well under 1 ms.
#include <chrono>
#include <cstdio>
#include <memory>

#include "app/dispatcher.hpp"
#include "auth/accounts_state.hpp"
#include "bench/memory_session_store.hpp"
#include "testing/support/test_owners.hpp"

namespace {

using Clock = std::chrono::steady_clock;

using ql::bench::MemoryStore;

template <class F>
double mean_microseconds(int rounds, F f) {
  for (int i = 0; i < rounds / 10; ++i) f();  // warm up
  const auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) f();
  const std::chrono::duration<double, std::micro> spent = Clock::now() - start;
  return spent.count() / rounds;
}

}  // namespace

int main() {
  const ql::config::Settings settings = ql::testing::offline_settings();
  auto folders = ql::platform::system_known_folders();
  ql::testing::TestOwners owners(settings, *folders,
                                 {.seams = {.session_store = std::make_unique<MemoryStore>()}});
  ql::auth::AccountsState& accounts = owners.owners.accounts.accounts();

  int answered = 0;
  const double command_us = mean_microseconds(100000, [&] {
    ql::app::dispatch_command(owners.context(),
                              {"cancel_launcher_handoff", nlohmann::json::object(), false,
                               [&answered](auto) { ++answered; }});
  });

  // A token whose payload is {"iat":0,"exp":900}: cached for 810 s.
  const std::string token = "eyJhbGciOiJIUzI1NiJ9.eyJpYXQiOjAsImV4cCI6OTAwfQ.sig";
  const auto account = ql::auth::NativeAccount{};
  const auto official = ql::backend::BackendTarget::official();
  if (!accounts.sessions().commit_session(official, 0, {token, "refresh", account})) return 1;
  bool served = true;
  const double token_us = mean_microseconds(100000, [&] {
    auto got = accounts.sessions().get_access_token(official);
    served = served && got && *got == token;
  });
  owners.stop();
  if (!served || answered == 0) {
    std::fprintf(stderr, "a call did not answer as expected\n");
    return 1;
  }
  std::printf("sync account command round trip: %.3f us per call\n", command_us);
  std::printf("get_access_token from the cache: %.3f us per call\n", token_us);
  return 0;
}
