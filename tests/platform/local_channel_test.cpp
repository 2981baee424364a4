// The per-user local channel between two starts of the launcher: the first claim listens, a later
// one connects and hands over a line that the listener acknowledges only when it takes it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/local_channel.hpp"
#include "testing/support/temp_dir.hpp"

namespace {

using ql::platform::LocalChannelConnection;
using ql::platform::LocalChannelListener;

constexpr auto kChannelPatience = std::chrono::seconds(20);
constexpr ql::platform::LocalChannelLimits kChannelTestLimits{
    .max_line = 64, .time_out = std::chrono::seconds(5), .max_peers = 4};

std::variant<LocalChannelListener, LocalChannelConnection> claim_channel(
    const std::filesystem::path& folder) {
  auto claimed = ql::platform::claim_local_channel(folder, "test", kChannelPatience);
  if (!claimed) {
    ADD_FAILURE() << claimed.error().error.message();
    std::abort();
  }
  return std::move(*claimed);
}

class LocalChannel : public ::testing::Test {
 protected:
  ql::testing::TempDir dir_{"ql-channel"};
};

TEST_F(LocalChannel, ALaterClaimConnectsAndOnlyATakenLineIsAcknowledged) {
  auto first = claim_channel(dir_.path());
  ASSERT_TRUE(std::holds_alternative<LocalChannelListener>(first));
  auto& listener = std::get<LocalChannelListener>(first);
  std::mutex mutex;
  std::vector<std::string> lines;
  std::jthread server([&](const std::stop_token& stop) {
    const std::stop_callback wake(stop, [&listener] { listener.stop(); });
    listener.serve(kChannelTestLimits, [&](std::string_view line, const auto& acknowledge) {
      {
        const std::lock_guard lock(mutex);
        lines.emplace_back(line);
      }
      if (line.starts_with("take")) acknowledge();
    });
  });

  struct Case {
    std::string line;
    std::chrono::milliseconds wait;
    bool taken;
  };
  for (const Case& c : {Case{"take me\n", kChannelPatience, true},
                        Case{"leave me\n", std::chrono::milliseconds(300), false},
                        Case{"take two\nand more\n", kChannelPatience, true}}) {
    SCOPED_TRACE(c.line);
    auto later = claim_channel(dir_.path());
    ASSERT_TRUE(std::holds_alternative<LocalChannelConnection>(later));
    EXPECT_EQ(std::get<LocalChannelConnection>(later).hand_over(c.line, c.wait), c.taken);
  }
  // A line longer than the limit is never taken, and the connection is dropped.
  auto too_long = claim_channel(dir_.path());
  ASSERT_TRUE(std::holds_alternative<LocalChannelConnection>(too_long));
  EXPECT_FALSE(std::get<LocalChannelConnection>(too_long).hand_over(
      "take " + std::string(kChannelTestLimits.max_line, 'x') + "\n", kChannelPatience));

  server.request_stop();
  server.join();
  // Each line without its line feed; what followed the first line feed is not read.
  EXPECT_EQ(lines, (std::vector<std::string>{"take me", "leave me", "take two"}));
}

TEST_F(LocalChannel, AStoppedListenerServesNothingAndItsEndFreesTheChannel) {
  {
    auto first = claim_channel(dir_.path());
    ASSERT_TRUE(std::holds_alternative<LocalChannelListener>(first));
    auto& listener = std::get<LocalChannelListener>(first);
    // Stopped before it serves: serve() returns at once, taking nothing.
    listener.stop();
    bool took = false;
    listener.serve(kChannelTestLimits, [&took](std::string_view, const auto&) { took = true; });
    EXPECT_FALSE(took);
  }
  // The channel is free again: the next claim listens.
  auto next = claim_channel(dir_.path());
  EXPECT_TRUE(std::holds_alternative<LocalChannelListener>(next));
}

#ifndef _WIN32
TEST_F(LocalChannel, AFolderTooDeepForASocketIsRefused) {
  const auto deep = dir_.path() / std::string(120, 'd');
  std::filesystem::create_directories(deep);
  auto claimed = ql::platform::claim_local_channel(deep, "test", kChannelPatience);
  ASSERT_FALSE(claimed);
  EXPECT_EQ(claimed.error().step, ql::platform::ChannelStep::place);
}
#endif

}  // namespace
