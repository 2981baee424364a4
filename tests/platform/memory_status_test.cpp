/*
 * Checks that the running machine reports plausible memory figures and, outside Windows, that
 * read_meminfo() turns meminfo text into bytes or rejects it.
 */
#include "platform/memory_status.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace ql::platform {
namespace {

TEST(MemoryStatus, ThisMachineHasMemory) {
  const auto status = system_memory_status().memory_status();
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_GT(status->total_physical_bytes, 0u);
  EXPECT_LE(status->available_physical_bytes, status->total_physical_bytes);
}

#ifndef _WIN32
TEST(MemoryStatus, ReadsTotalAndAvailableInBytes) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::optional<MemoryStatus> expected;
  };
  // Both fields must be present, in either order, and are multiplied by 1024: 2 kB gives 2048. In
  // bytes_overflow the number is 2^54, which parses but reaches 2^64 when multiplied, one more
  // than 64 bits hold; in digits_overflow the number itself is already too large.
  const Case cases[] = {
      {"usual",
       "MemTotal:       24682108 kB\nMemFree:        19967688 kB\n"
       "MemAvailable:   24175936 kB\nBuffers:          123 kB\n",
       MemoryStatus{24682108ull * 1024, 24175936ull * 1024}},
      {"no_final_line_feed", "MemAvailable: 1 kB\nMemTotal: 2 kB", MemoryStatus{2048, 1024}},
      {"available_missing", "MemTotal: 2 kB\nMemFree: 1 kB\n", std::nullopt},
      {"longer_name_is_not_total", "MemTotalX: 2 kB\nMemAvailable: 1 kB\n", std::nullopt},
      {"not_a_number", "MemTotal: x kB\nMemAvailable: 1 kB\n", std::nullopt},
      {"no_unit", "MemTotal: 2\nMemAvailable: 1 kB\n", std::nullopt},
      {"bytes_overflow", "MemTotal: 18014398509481984 kB\nMemAvailable: 1 kB\n", std::nullopt},
      {"digits_overflow", "MemTotal: 99999999999999999999 kB\nMemAvailable: 1 kB\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares optionals, so a rejected text must give nullopt, not zeros.
    EXPECT_EQ(read_meminfo(c.text), c.expected);
  }
}

#endif

}  // namespace
}  // namespace ql::platform
