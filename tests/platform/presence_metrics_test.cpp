/*
 * Checks the figures read from the machine: processor times, commit memory and whether power is
 * being saved. One test asks the real system and can only check how the figures relate to each
 * other. The rest, left out on Windows, give the parsers fixed text or a small imitation of the
 * sysfs tree and compare exact results. Text that is incomplete or malformed has to give no value
 * instead of a partly filled one.
 */
#include "platform/presence_metrics.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string_view>

#include "testing/support/temp_dir.hpp"

namespace ql::platform {
namespace {

TEST(PresenceMetrics, ThisMachinesFiguresRead) {
  const PresenceMetrics& metrics = system_presence_metrics();
  const auto times = metrics.processor_times();
  ASSERT_TRUE(times) << times.error().message();
  // Kernel time includes idle time, so busy time is kernel plus user less idle; a smaller kernel
  // figure would make that wrong.
  EXPECT_GE(times->kernel, times->idle);
  const auto memory = metrics.commit_memory();
  ASSERT_TRUE(memory) << memory.error().message();
  EXPECT_GT(memory->free_physical_bytes, 0u);
  EXPECT_GE(metrics.logical_cpu_count(), 1u);
  (void)metrics.power_saver();
}

#ifndef _WIN32
// In the first case idle is 300 + 4 = 304 ticks, the idle and iowait fields. Kernel is 20 + 300 +
// 4 + 5 + 6 = 335, and user is 10 + 1 + 7 = 18, with the steal field counted there. The trailing 8
// and 9 are not added. The overflow case fits in 64 bits as ticks but not after multiplying by
// 100,000.
TEST(PresenceMetrics, ReadsTheProcessorLineOfProcStat) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::optional<ProcessorTimes> expected;
  };
  // At 100 ticks a second one tick is 100,000 units of 100 ns.
  const Case cases[] = {
      {"eight_fields_and_more", "cpu  10 1 20 300 4 5 6 7 8 9\ncpu0 1 2 3 4 5 6 7 8\n",
       ProcessorTimes{.idle = 304 * 100'000, .kernel = 335 * 100'000, .user = 18 * 100'000}},
      {"only_four", "cpu 1 2 3 4",
       ProcessorTimes{.idle = 400'000, .kernel = 700'000, .user = 300'000}},
      {"three_are_too_few", "cpu 1 2 3\n", std::nullopt},
      {"not_the_first_line", "intr 1\ncpu 1 2 3 4\n", std::nullopt},
      {"per_processor_line_first", "cpu0 1 2 3 4\n", std::nullopt},
      {"negative", "cpu 1 -2 3 4\n", std::nullopt},
      {"overflow_after_scaling", "cpu 1 1 1 184467440737095516\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_proc_stat_times(c.text, 100), c.expected);
  }
  // A tick rate of zero has no length of tick to scale by, so it gives no value instead of a
  // division by zero.
  EXPECT_EQ(read_proc_stat_times("cpu 1 2 3 4", 0), std::nullopt);
}

// Figures in kB become bytes: 4 kB is 4096 and 10 - 3 = 7 kB is 7 * 1024. When 30 kB are committed
// against a limit of 10, the headroom is 0; an unsigned subtraction would wrap to a huge number.
TEST(PresenceMetrics, CommitHeadroomIsTheLimitLessWhatIsCommitted) {
  EXPECT_EQ(read_meminfo_commit("MemAvailable: 4 kB\nCommitLimit: 10 kB\nCommitted_AS: 3 kB\n"),
            (CommitMemory{4096, 7 * 1024}));
  EXPECT_EQ(read_meminfo_commit("MemAvailable: 4 kB\nCommitLimit: 10 kB\nCommitted_AS: 30 kB\n"),
            (CommitMemory{4096, 0}));
  EXPECT_EQ(read_meminfo_commit("MemAvailable: 4 kB\nCommitLimit: 10 kB\n"), std::nullopt);
}

TEST(PresenceMetrics, PowerSaverFromThePlatformProfileAndTheBattery) {
  struct Supply {
    const char* name;
    const char* type;
    const char* online;    // Mains only
    const char* status;    // Battery only
    const char* capacity;  // Battery only
  };
  struct Case {
    std::string_view name;
    const char* profile;  // null: none
    std::vector<Supply> supplies;
    bool saver;
  };
  // The limit is inclusive: 20 percent and discharging saves power, 21 does not. Mains power that
  // is online outweighs a low battery, and a capacity that is not a number does not count as low.
  const Case cases[] = {
      {"desktop", nullptr, {}, false},
      {"low_power_profile", "low-power", {}, true},
      {"balanced_profile", "balanced", {}, false},
      {"battery_low", nullptr, {{"BAT0", "Battery", "", "Discharging", "20"}}, true},
      {"battery_high", nullptr, {{"BAT0", "Battery", "", "Discharging", "21"}}, false},
      {"battery_charging", nullptr, {{"BAT0", "Battery", "", "Charging", "5"}}, false},
      {"low_but_on_mains",
       nullptr,
       {{"AC", "Mains", "1", "", ""}, {"BAT0", "Battery", "", "Discharging", "5"}},
       false},
      {"low_mains_unplugged",
       nullptr,
       {{"AC", "Mains", "0", "", ""}, {"BAT0", "Battery", "", "Discharging", "5"}},
       true},
      {"capacity_unreadable", nullptr, {{"BAT0", "Battery", "", "Discharging", "low"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::ql::testing::TempDir sysfs("ql-power");
    const auto write = [](const std::filesystem::path& path, std::string_view text) {
      std::filesystem::create_directories(path.parent_path());
      // The stream is a temporary, so it is flushed and closed at the end of this statement,
      // before power_saver_in reads the file.
      std::ofstream(path) << text << '\n';
    };
    if (c.profile != nullptr) write(sysfs / "firmware/acpi/platform_profile", c.profile);
    for (const Supply& s : c.supplies) {
      const auto folder = sysfs.path() / "class/power_supply" / s.name;
      write(folder / "type", s.type);
      // A field left blank in the table gets no file at all, so a battery has no "online" entry
      // and a mains supply no "status" or "capacity".
      if (*s.online) write(folder / "online", s.online);
      if (*s.status) write(folder / "status", s.status);
      if (*s.capacity) write(folder / "capacity", s.capacity);
    }
    EXPECT_EQ(power_saver_in(sysfs.path()), c.saver);
  }
}
#endif

}  // namespace
}  // namespace ql::platform
