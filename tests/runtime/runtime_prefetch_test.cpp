// The runtime prefetch: which selections make no request at all, that a failed policy fetch
// ends it silently, that a selection changed to a local server while the policy was fetched
// ends it, and the one diagnostic line of a failed install, through the real install against
// the fake backend.
#include <gtest/gtest.h>

#include "runtime/runtime_prefetch.hpp"
#include "tests/runtime/install_support.hpp"
#include "tests/runtime/runtime_updates_support.hpp"

namespace {

using namespace ql::runtime;
using ql::testing::new_file;
using ql::testing::old_file;
using ql::testing::RuntimeReleaseFixture;

class Prefetch : public RuntimeReleaseFixture, public ::testing::Test {
 protected:
  // Tasks on `runtime` reach the counters, the streams and the fake backend through `this`. The
  // destructor body runs before members and bases are destroyed, so the runtime is shut down while
  // they still exist.
  ~Prefetch() override { runtime.shutdown(); }

  // Runs the prefetch once; `selections` are the answers of the two selection reads.
  void run(std::vector<RuntimeServer> selections,
           std::expected<std::string, std::string> channel = "beta", bool game_running = false) {
    // A new lock with one permit for each run, so no earlier run can keep the install waiting.
    auto lock = ql::core::AsyncSemaphore::create(1);
    RuntimePrefetch prefetch(
        PrefetchEnv{.runtime = &runtime,
                    .selected_server =
                        [this, selections] {
                          const std::size_t read = selection_reads++;
                          // Read n gets selection n and the last one repeats, so with two
                          // selections the reads answer 0, 1, 1. The list must not be empty,
                          // because size() - 1 would wrap around. The counter carries over between
                          // runs unless a test resets it.
                          return selections[std::min(read, selections.size() - 1)];
                        },
                    .policy_channel =
                        [this, channel] {
                          ++policy_fetches;
                          return channel;
                        },
                    .install =
                        [this, lock, update_env = env(game_running)](RuntimeServer server,
                                                                     std::string channel) {
                          ++installs;
                          // Calls the real install and only counts it, so refusals and file
                          // changes come from the code the launcher uses.
                          return install_runtime_files(runtime, lock, std::move(server),
                                                       std::move(channel), update_env);
                        },
                    .diagnostics = &lines});
    // await_on keeps the awaited result in a variable, so it needs a value and the wrapper returns
    // 0. Passing the local `prefetch` by reference works because await_on blocks until the task
    // has answered.
    ql::testing::await_on(runtime, [](RuntimePrefetch& p) -> asio::awaitable<int> {
      co_await p.runtime_prefetch_task();
      co_return 0;
    }(prefetch));
  }

  ql::core::TaskRuntime runtime;
  // Receives the prefetch's own lines; the feed's diagnostics go to the fixture's separate stream.
  std::ostringstream lines;
  std::size_t selection_reads = 0;
  int policy_fetches = 0;
  int installs = 0;
};

TEST_F(Prefetch, EndsBeforeAnyRequestWithoutAManagedGame) {
  struct Case {
    const char* what;
    RuntimeServer server;
  };
  // The local row does have an executable path, so being local must be enough to end the prefetch.
  const std::vector<Case> cases = {
      {"local server", RuntimeServer{true, std::nullopt, "/games/q.exe"}},
      {"no game executable known", RuntimeServer::managed(std::nullopt)},
  };
  for (const auto& c : cases) {
    policy_fetches = installs = 0;
    run({c.server});
    EXPECT_EQ(policy_fetches, 0) << c.what;
    EXPECT_EQ(installs, 0) << c.what;
    EXPECT_TRUE(fake.requests().empty()) << c.what;
  }
  EXPECT_EQ(lines.str(), "");
}

TEST_F(Prefetch, EndsSilentlyWithoutAPolicyOrWhenALocalServerWasSelectedMeanwhile) {
  put_game();
  run({server()}, std::unexpected(std::string("Sign in to Velmora to continue.")));
  EXPECT_EQ(policy_fetches, 1);
  EXPECT_EQ(installs, 0);

  // The first run has already used up a read. Without the reset the second run would start at the
  // local server and end before the policy fetch, leaving the second look at the selection
  // untested.
  selection_reads = 0;
  run({server(), RuntimeServer::local_server()});
  // One read before the policy fetch and one after it; the second finds the local server.
  EXPECT_EQ(selection_reads, 2u);
  EXPECT_EQ(installs, 0);
  EXPECT_EQ(lines.str(), "");
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_EQ(installed("Velmora.dll"), old_file("Velmora.dll"));
}

TEST_F(Prefetch, InstallsThePolicyChannelsReleaseOrLeavesOneLine) {
  struct Case {
    const char* what;
    std::string channel;
    bool game_running;
    std::string line;
    std::string main_after;
  };
  // The prefetch does not judge the channel itself: "Beta" goes on to the install, whose refusal
  // ends up in the line. A successful install writes nothing.
  const std::vector<Case> cases = {
      {"game running", "beta", true,
       "[runtime prefetch] deferred until Play: Close Quellmark and its dedicated server before "
       "updating the runtime.\n",
       old_file("Velmora.dll")},
      {"channel the feed rejects", "Beta", false,
       "[runtime prefetch] deferred until Play: Invalid runtime update channel.\n",
       old_file("Velmora.dll")},
      {"installed", "beta", false, "", new_file("Velmora.dll")},
  };
  for (const auto& c : cases) {
    // Puts the old files back, so the expected contents do not depend on the order of the rows.
    put_game();
    lines.str("");
    selection_reads = 0;
    run({server()}, c.channel, c.game_running);
    EXPECT_EQ(lines.str(), c.line) << c.what;
    EXPECT_EQ(installed("Velmora.dll"), c.main_after) << c.what;
  }
}

}  // namespace
