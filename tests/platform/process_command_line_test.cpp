// Reading a command line out of the system's answer (Windows only): the counted string must lie
// wholly inside the answer.
#include "platform/windows/process_command_line.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

using ql::platform::command_line_from_answer;

struct CountedAnswerHead {
  USHORT length;
  USHORT capacity;
  const wchar_t* text;
};

// An answer of `size` bytes whose head names `length` bytes at `offset` from its start.
std::vector<std::uint64_t> counted_answer(std::size_t size, std::ptrdiff_t offset, USHORT length,
                                          const std::wstring& text) {
  std::vector<std::uint64_t> buffer((size + 7) / 8, 0);
  auto* bytes = reinterpret_cast<unsigned char*>(buffer.data());
  const std::size_t start = sizeof(CountedAnswerHead);
  if (start + text.size() * 2 <= buffer.size() * 8) {
    std::memcpy(bytes + start, text.data(), text.size() * 2);
  }
  // An address, not a pointer into the buffer: it may lie outside it.
  const auto address =
      reinterpret_cast<std::uintptr_t>(bytes) + static_cast<std::uintptr_t>(offset);
  const CountedAnswerHead head{length, length, reinterpret_cast<const wchar_t*>(address)};
  std::memcpy(bytes, &head, sizeof(head));
  return buffer;
}

TEST(ProcessCommandLineAnswer, ReadsOnlyAStringInsideTheAnswer) {
  const std::wstring text = L"\"C:\\Games\\Quellmark-Win64-Shipping.exe\" -log 名前";
  const auto length = static_cast<USHORT>(text.size() * 2);
  const std::size_t head = sizeof(CountedAnswerHead);
  const std::size_t whole = head + text.size() * 2;
  struct Case {
    const char* name;
    std::size_t size;
    std::ptrdiff_t offset;
    USHORT length;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"inside", whole, static_cast<std::ptrdiff_t>(head), length,
       "\"C:\\Games\\Quellmark-Win64-Shipping.exe\" -log 名前"},
      {"empty", whole, static_cast<std::ptrdiff_t>(head), 0, ""},
      {"runs past the end", whole, static_cast<std::ptrdiff_t>(head),
       static_cast<USHORT>(length + 2), std::nullopt},
      {"before the answer", whole, -64, length, std::nullopt},
      {"after the answer", whole, static_cast<std::ptrdiff_t>(whole + 64), 0, std::nullopt},
      {"no room for the head", 4, 0, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = counted_answer(c.size, c.offset, c.length, text);
    const auto bytes = std::as_bytes(std::span(answer)).first(c.size);
    EXPECT_EQ(command_line_from_answer(bytes), c.expected);
  }
}

}  // namespace
