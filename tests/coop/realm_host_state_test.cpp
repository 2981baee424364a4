/*
 * Tests the rules of the realm hosting state: default limits, when a host reports itself busy or
 * active, the move to restarting, and what survives a holder that throws. Fakes supply the memory
 * figures and the session count, and set_phase puts the state where a case needs it. Helpers that
 * change the state release its lock before returning, because the functions under test take it
 * themselves. The state and the hub session limits sit behind separate locks and react differently
 * to a failed holder, which the later tests pin down.
 */
#include "coop/realm/host_state.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <future>
#include <limits>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

namespace ql::coop {
namespace {

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

// The memory status as a test sets it; `failed` makes the query fail.
class FakeMemory final : public platform::MemoryStatusSource {
 public:
  std::expected<platform::MemoryStatus, platform::OsError> memory_status() const override {
    if (failed) return std::unexpected(platform::OsError{EIO, "no memory status"});
    return status;
  }
  // Total memory comes first, then available. The defaults describe a roomy host, so a test
  // changes only the figure it is about.
  platform::MemoryStatus status{16 * kGiB, 8 * kGiB};
  bool failed = false;
};

// The registry's session count. Counting also proves that the state's mutex is free at that
// moment: another thread takes it, which would never return while the caller held it.
class FakeRegistry final : public PlayerHostSessionCount {
 public:
  explicit FakeRegistry(RealmHosting& hosting) : hosting_(hosting) {}
  std::size_t player_host_session_count() override {
    std::async(std::launch::async, [this] {
      auto state = hosting_.realm_host_state().lock();
    }).get();
    ++calls;
    return sessions;
  }
  std::size_t sessions = 0;
  int calls = 0;

 private:
  RealmHosting& hosting_;
};

// Leaves `lock` marked, as a holder that failed half-way does.
template <class T>
void fail_while_holding(core::MarkedLock<T>& lock) {
  // The lock is taken inside the try block, so unwinding destroys it while the exception is in
  // flight. That is what marks it; a normal release would not.
  try {
    auto held = lock.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

void set_phase(RealmHosting& hosting, RealmHostPhase phase, std::uint32_t max_servers) {
  auto state = hosting.realm_host_state().lock();
  state->phase = phase;
  state->limits.max_servers = max_servers;
}

TEST(RealmHostDefaults, ServerLimitFollowsInstalledMemory) {
  struct Case {
    std::optional<std::uint64_t> total;  // none: the query failed
    std::uint32_t expected;
  };
  // The expected values fit (total - 4 GiB) / 1.5 GiB, rounded down and held between 1 and 6. For
  // 9 GiB that is 5 / 1.5 = 3.33, so 3; one byte under 13 GiB still gives 5. The 5.9 GiB row
  // multiplies before dividing to keep its fraction, and the largest value guards against wrapping
  // round to a small limit.
  const Case cases[] = {
      {std::nullopt, 1}, {0, 1},         {59 * kGiB / 10, 1}, {6 * kGiB - 1, 1},
      {6 * kGiB, 1},     {7 * kGiB, 2},  {8 * kGiB, 2},       {9 * kGiB, 3},
      {10 * kGiB, 4},    {11 * kGiB, 4}, {12 * kGiB, 5},      {13 * kGiB - 1, 5},
      {13 * kGiB, 6},    {64 * kGiB, 6}, {kMaxU64, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.total ? std::to_string(*c.total) : std::string("failed query"));
    EXPECT_EQ(initial_max_servers(c.total), c.expected);
    FakeMemory memory;
    // The fake is filled before RealmHosting is built, so the starting limit can come from it. A
    // missing total makes the query fail, which is a different path from a successful answer of
    // zero, though both give 1.
    memory.failed = !c.total;
    memory.status.total_physical_bytes = c.total.value_or(0);
    RealmHosting hosting(memory);
    auto state = hosting.realm_host_state().lock();
    EXPECT_EQ(state->limits.max_servers, c.expected);
  }
}

TEST(RealmHostDefaults, StartStoppedWithNothingRunning) {
  FakeMemory memory;
  RealmHosting hosting(memory);
  auto state = hosting.realm_host_state().lock();
  EXPECT_EQ(state->phase, RealmHostPhase::stopped);
  // The 6 follows from the fake's 16 GiB: 12 / 1.5 = 8, capped at 6.
  EXPECT_EQ(state->limits, (RealmHostOptions{16, 6, std::nullopt}));
  EXPECT_FALSE(state->notice);
  EXPECT_FALSE(state->hub);
  EXPECT_FALSE(state->host_account);
  EXPECT_FALSE(state->heartbeat_stop);
  EXPECT_FALSE(state->watchdog_stop);
  // The state lock is still held here, so this call must get by without taking it; otherwise the
  // test would hang.
  EXPECT_EQ(hub_session_afk_limit(hosting), std::nullopt);
}

struct BusyCase {
  std::string_view name;
  RealmHostPhase phase;
  std::uint32_t max_servers;
  std::size_t sessions;
  std::optional<std::uint64_t> available;  // none: the memory query fails
  bool busy;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const BusyCase& c, std::ostream* os) {
  *os << c.name;
}

class RealmHostBusy : public ::testing::TestWithParam<BusyCase> {};

TEST_P(RealmHostBusy, AnswersHostBusyOnlyWhenOnlineAndFull) {
  const auto& c = GetParam();
  FakeMemory memory;
  RealmHosting hosting(memory);
  FakeRegistry registry(hosting);
  set_phase(hosting, c.phase, c.max_servers);
  registry.sessions = c.sessions;
  // Set after hosting was built, so the busy check has to ask for memory afresh and not reuse an
  // earlier answer.
  memory.failed = !c.available;
  memory.status.available_physical_bytes = c.available.value_or(0);

  // The fake registry takes the state lock from another thread, so the phase and limit must be
  // read and the lock released before sessions are counted.
  const auto reason = realm_host_busy_reason(hosting, registry);
  if (c.busy) {
    EXPECT_EQ(reason, std::optional<std::string>("HOST_BUSY"));
  } else {
    EXPECT_EQ(reason, std::nullopt);
  }
}

// Multiplying first keeps the fraction; 299 / 100 on its own would be 2 in integer arithmetic.
constexpr std::uint64_t k299GiB = 299 * kGiB / 100;

// Each limit is tested on both sides: sessions equal to the maximum are already too many, while
// exactly 3 GiB free is still enough. The failed query row has no sessions and a limit of 8, so
// only the failure can make it busy. The rows for other phases are over the limit and short of
// memory, so only the phase explains their missing answer. The names become test names and must
// stay unique.
INSTANTIATE_TEST_SUITE_P(
    Cases, RealmHostBusy,
    ::testing::Values(
        BusyCase{"online_with_room", RealmHostPhase::online, 2, 1, 8 * kGiB, false},
        BusyCase{"online_no_sessions", RealmHostPhase::online, 1, 0, 8 * kGiB, false},
        BusyCase{"sessions_reach_limit", RealmHostPhase::online, 2, 2, 8 * kGiB, true},
        BusyCase{"sessions_past_limit", RealmHostPhase::online, 2, 5, 8 * kGiB, true},
        BusyCase{"three_gib_free", RealmHostPhase::online, 2, 1, 3 * kGiB, false},
        BusyCase{"just_under_three_gib_free", RealmHostPhase::online, 2, 1, 3 * kGiB - 1, true},
        BusyCase{"two_point_nine_nine_gib_free", RealmHostPhase::online, 2, 1, k299GiB, true},
        BusyCase{"memory_query_failed", RealmHostPhase::online, 8, 0, std::nullopt, true},
        BusyCase{"stopped_when_full", RealmHostPhase::stopped, 1, 4, std::nullopt, false},
        BusyCase{"starting_when_full", RealmHostPhase::starting, 1, 4, 0, false},
        BusyCase{"restarting_when_full", RealmHostPhase::restarting, 1, 4, std::nullopt, false},
        BusyCase{"stopping_when_full", RealmHostPhase::stopping, 1, 4, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RealmHostActivity, ActiveInAnyPhaseButStoppedOrWithRegisteredSessions) {
  struct Case {
    RealmHostPhase phase;
    std::size_t sessions;
    bool active;
  };
  // A registered session keeps even a stopped host active; the other phases count as active with
  // no session at all.
  const Case cases[] = {
      {RealmHostPhase::stopped, 0, false},   {RealmHostPhase::stopped, 1, true},
      {RealmHostPhase::starting, 0, true},   {RealmHostPhase::online, 0, true},
      {RealmHostPhase::restarting, 0, true}, {RealmHostPhase::stopping, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(realm_host_phase_name(c.phase)) + " sessions " +
                 std::to_string(c.sessions));
    FakeMemory memory;
    RealmHosting hosting(memory);
    FakeRegistry registry(hosting);
    set_phase(hosting, c.phase, 1);
    registry.sessions = c.sessions;
    EXPECT_EQ(is_hosting_active(hosting, registry), c.active);
  }
}

TEST(RealmHostState, FailedHolderLeavesTheStateUsable) {
  FakeMemory memory;
  RealmHosting hosting(memory);
  FakeRegistry registry(hosting);
  set_phase(hosting, RealmHostPhase::online, 1);
  registry.sessions = 1;
  // With one session against a limit of one, the calls below have a definite answer, which shows
  // that the marked state is still read and written.
  fail_while_holding(hosting.realm_host_state());

  EXPECT_EQ(realm_host_busy_reason(hosting, registry), std::optional<std::string>("HOST_BUSY"));
  EXPECT_TRUE(is_hosting_active(hosting, registry));
  mark_hub_restarting(hosting, "again");
  auto state = hosting.realm_host_state().lock();
  EXPECT_EQ(state->phase, RealmHostPhase::restarting);
}

class MarkHubRestarting : public ::testing::Test {
 protected:
  FakeMemory memory;
  RealmHosting hosting{memory};
  // A fixed point other than the clock's default, so a start time that was reset or taken anew
  // would be noticed.
  const std::chrono::steady_clock::time_point started{std::chrono::hours(5)};

  void online_with_hub_and_error() {
    auto state = hosting.realm_host_state().lock();
    state->phase = RealmHostPhase::online;
    state->hub = HubSessionRecord{"hub-7", started, HubSessionStatus::running};
    state->notice = RealmHostNotice{"Earlier failure.", RealmHostNoticeKind::error};
  }
};

TEST_F(MarkHubRestarting, KeepsTheHubAndShowsTheTextAsInfo) {
  online_with_hub_and_error();
  mark_hub_restarting(hosting, "The realm hub stopped. Starting it again.");
  auto state = hosting.realm_host_state().lock();
  EXPECT_EQ(state->phase, RealmHostPhase::restarting);
  EXPECT_EQ(state->notice, (RealmHostNotice{"The realm hub stopped. Starting it again.",
                                            RealmHostNoticeKind::info}));
  ASSERT_TRUE(state->hub);
  EXPECT_EQ(state->hub->session_id, "hub-7");
  EXPECT_EQ(state->hub->started_at, started);
  EXPECT_EQ(state->hub->status, HubSessionStatus::restarting);
}

TEST_F(MarkHubRestarting, WithoutTextClearsTheNoticeAndMakesNoHubRecord) {
  online_with_hub_and_error();
  // The temporary lock ends with this statement, so mark_hub_restarting can take it next. With the
  // record gone, the call must not create one.
  hosting.realm_host_state().lock()->hub.reset();
  mark_hub_restarting(hosting, std::nullopt);
  auto state = hosting.realm_host_state().lock();
  EXPECT_EQ(state->phase, RealmHostPhase::restarting);
  EXPECT_FALSE(state->notice);
  EXPECT_FALSE(state->hub);
}

TEST(HubSessionLimits, HoldsTheLastValueUntilAFailedHolderMarksTheStore) {
  FakeMemory memory;
  RealmHosting hosting(memory);
  set_hub_session_limits(hosting, 600);
  EXPECT_EQ(hub_session_afk_limit(hosting), 600u);
  set_hub_session_limits(hosting, std::nullopt);
  EXPECT_EQ(hub_session_afk_limit(hosting), std::nullopt);
  // Zero is a stored value of its own and must not be read back as no limit.
  set_hub_session_limits(hosting, 0);
  EXPECT_EQ(hub_session_afk_limit(hosting), 0u);

  fail_while_holding(hosting.hub_session_limits());
  // Once the store is marked, the setter changes nothing and the getter answers with no limit,
  // unlike the hosting state, which stays in use after a failed holder.
  set_hub_session_limits(hosting, 7200);
  EXPECT_EQ(hub_session_afk_limit(hosting), std::nullopt);
  EXPECT_EQ(*hosting.hub_session_limits().lock(), 0u);  // the old value stayed
}

TEST(HostAccount, KeepsOnlyADisplayNameWithText) {
  struct Case {
    std::optional<std::string> given;
    std::optional<std::string> kept;
  };
  // A name made up of white space counts as missing, including the Unicode spaces U+3000 and
  // U+00A0 and the line separator U+2028. A name with text is kept unchanged: " Ann " is not
  // trimmed, and a lone 0xFF byte, which is not valid UTF-8, counts as text.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" \t\r\n", std::nullopt},
      {"\u3000\u00a0\u2028", std::nullopt},
      {" Ann ", " Ann "},
      {"Ann", "Ann"},
      {"\xff", "\xff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given.value_or("<none>"));
    EXPECT_EQ(make_host_account("account-1", c.given), (HostAccount{"account-1", c.kept}));
  }
}

}  // namespace
}  // namespace ql::coop
