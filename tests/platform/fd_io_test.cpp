/*
 * Exercises descriptor reads, writes, copies, resizes and socket transfers against real files and
 * socket pairs. The file tests write through one descriptor and check through another opened
 * afresh, so the reader starts at offset 0 whatever the writer's position is. Failures are
 * expected as values that carry the errno number. UniqueFd owns the descriptors, and assigning an
 * empty one closes the old one early.
 */
#include "platform/posix/fd_io.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <thread>

#include "platform/posix/no_follow.hpp"
#include "testing/support/temp_dir.hpp"

namespace {

using namespace ql::platform;

// O_CREAT needs the mode argument; without that flag it is ignored.
UniqueFd open_file(const std::filesystem::path& file, int flags) {
  return UniqueFd(::open(file.c_str(), flags | O_CLOEXEC, 0644));
}

TEST(FdIo, WritesReadsAndCopiesWholeContentOfEverySize) {
  ql::testing::TempDir dir;
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65536},
                                 std::size_t{65537}, std::size_t{3} << 20}) {
    std::string text(size, '\0');
    // The i / 7 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, byte 256 is 36
    // and byte 65536 is 146, so a block that is repeated or misplaced shows up.
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(i * 131 + i / 7);
    auto out = open_file(dir / "a", O_WRONLY | O_CREAT | O_TRUNC);
    ASSERT_TRUE(write_all(out.get(), text).has_value());
    out = {};

    auto in = open_file(dir / "a", O_RDONLY);
    auto copy = open_file(dir / "b", O_WRONLY | O_CREAT | O_TRUNC);
    ASSERT_TRUE(copy_to_end(in.get(), copy.get()).has_value());
    copy = {};

    auto back = open_file(dir / "b", O_RDONLY);
    // The limit equals the size, so content of exactly the limit must still be read; one byte more
    // is refused in the next test.
    auto read = read_to_end(back.get(), size);
    ASSERT_TRUE(read.has_value()) << size;
    EXPECT_EQ(*read, text) << size;
  }
}

TEST(FdIo, ReadToEndRefusesMoreThanTheLimit) {
  ql::testing::TempDir dir;
  auto out = open_file(dir / "a", O_WRONLY | O_CREAT | O_TRUNC);
  ASSERT_TRUE(write_all(out.get(), std::string(100001, 'x')).has_value());
  auto in = open_file(dir / "a", O_RDONLY);
  auto read = read_to_end(in.get(), 100000);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().code, EFBIG);
}

TEST(FdIo, WriteAllAtPlacesBytesAtTheOffsetAndKeepsThePosition) {
  ql::testing::TempDir dir;
  auto file = open_file(dir / "a", O_RDWR | O_CREAT | O_TRUNC);
  ASSERT_TRUE(write_all(file.get(), "0123456789").has_value());
  ASSERT_TRUE(write_all_at(file.get(), "ab", 3).has_value());
  ASSERT_TRUE(write_all_at(file.get(), "yz", 12).has_value());
  // The position is still 10 after both positioned writes, so "!" lands there. The write at 12 had
  // left a gap at 10 and 11, of which only byte 11 stays zero.
  ASSERT_TRUE(write_all(file.get(), "!").has_value());
  auto in = open_file(dir / "a", O_RDONLY);
  EXPECT_EQ(read_to_end(in.get(), 100).value(), std::string("012ab56789!\0yz", 14));
}

TEST(FdIo, ResizeFileCutsAndExtendsWithZeros) {
  ql::testing::TempDir dir;
  auto file = open_file(dir / "a", O_RDWR | O_CREAT | O_TRUNC);
  ASSERT_TRUE(write_all(file.get(), "abcdef").has_value());
  ASSERT_TRUE(resize_file(file.get(), 3).has_value());
  EXPECT_EQ(std::filesystem::file_size(dir / "a"), 3u);
  // The bytes cut off before must not come back: "def" is gone and the two new bytes are zeros.
  ASSERT_TRUE(resize_file(file.get(), 5).has_value());
  auto in = open_file(dir / "a", O_RDONLY);
  EXPECT_EQ(read_to_end(in.get(), 100).value(), std::string("abc\0\0", 5));
  EXPECT_EQ(resize_file(-1, 1).error().code, EBADF);
}

TEST(FdIo, ErrorsAreValuesWithTheSystemNumber) {
  EXPECT_EQ(write_all(-1, "x").error().code, EBADF);
  char c;
  EXPECT_EQ(read_some(-1, &c, 1).error().code, EBADF);
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  UniqueFd mine(pair[0]);
  ::close(pair[1]);
  // The peer is gone: an error, not SIGPIPE ending the test process.
  EXPECT_EQ(send_all(mine.get(), "hello").error().code, EPIPE);
}

TEST(FdIo, SocketTransfersLargerThanTheBufferArriveWhole) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  UniqueFd a(pair[0]);
  UniqueFd b(pair[1]);
  const std::string text(1 << 20, 'q');
  // A megabyte can exceed what the socket buffers, so the sender may block until the other end
  // reads; on a single thread that would deadlock.
  std::thread sender([&] { EXPECT_TRUE(send_all(a.get(), text).has_value()); });
  std::string got;
  char buffer[4096];
  while (got.size() < text.size()) {
    auto n = receive_some(b.get(), buffer, sizeof buffer);
    ASSERT_TRUE(n.has_value());
    // Zero means the end of the stream, and the loop would then never reach its size.
    ASSERT_GT(*n, 0u);
    got.append(buffer, *n);
  }
  sender.join();
  EXPECT_EQ(got, text);
}

}  // namespace
