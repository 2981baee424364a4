/*
 * Checks that fill_random fills a whole buffer, gives different bytes on each call and accepts an
 * empty span, and that an OsError's message is its description followed by its number.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <set>
#include <vector>

#include "platform/os_error.hpp"
#include "platform/random.hpp"

namespace {

TEST(Random, FillsLargeAndEmptyBuffersAndNeverRepeats) {
  std::vector<std::byte> big(1 << 20);
  ASSERT_TRUE(ql::platform::fill_random(big).has_value());
  std::size_t zeros = 0;
  for (auto b : big) zeros += b == std::byte{0};
  // About 4096 zero bytes are expected in 1 MiB of random data; an unfilled buffer has 1 Mi.
  EXPECT_LT(zeros, 8192u);

  // 64 blocks make 2016 pairs of 128-bit values, so a chance match is practically impossible and a
  // failed insert means repeated output.
  std::set<std::array<std::byte, 16>> seen;
  for (int i = 0; i < 64; ++i) {
    std::array<std::byte, 16> block{};
    ASSERT_TRUE(ql::platform::fill_random(block).has_value());
    EXPECT_TRUE(seen.insert(block).second);
  }
  EXPECT_TRUE(ql::platform::fill_random(std::span<std::byte>{}).has_value());
}

TEST(OsError, MessageEndsWithTheSystemNumber) {
  const auto error = ql::platform::os_error_from_code(2);
  EXPECT_FALSE(error.description.empty());
  EXPECT_EQ(error.message(), error.description + " (os error 2)");
}

}  // namespace
