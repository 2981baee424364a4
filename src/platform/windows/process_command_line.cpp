/*
 * Asks ntdll for a process's command line and copies the text out of the raw answer.
 * read_process_command_line fetches the answer, enlarging the buffer at most once, and
 * command_line_from_answer checks the counted string before reading it. The string's address
 * points into the answer itself, so the answer must be parsed where it was written, not from a
 * copy.
 */
#include "platform/windows/process_command_line.hpp"

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/windows/wide_text.hpp"

namespace ql::platform {
namespace {

constexpr ULONG kProcessCommandLineInformation = 60;
constexpr LONG kStatusInfoLengthMismatch = static_cast<LONG>(0xC0000004);
constexpr ULONG kFirstAnswerBytes = 4096;
constexpr ULONG kLongestAnswerBytes = 65536;

using QueryInformationProcess = LONG(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);

struct CountedText {
  USHORT length;
  USHORT capacity;
  PWSTR text;
};

}  // namespace

std::optional<std::string> command_line_from_answer(std::span<const std::byte> answer) {
  if (answer.size() < sizeof(CountedText)) return std::nullopt;
  CountedText counted{};
  std::memcpy(&counted, answer.data(), sizeof(counted));
  const auto begin = reinterpret_cast<std::uintptr_t>(answer.data());
  const auto end = begin + answer.size();
  const auto text = reinterpret_cast<std::uintptr_t>(counted.text);
  // Testing text against end first keeps the subtraction from wrapping. In a 4,096-byte answer
  // with the text at offset 16, a length up to 4,080 passes.
  if (text < begin || text > end || end - text < counted.length) return std::nullopt;
  // The length is in bytes, so an odd last byte is dropped: 7 gives 3 characters.
  std::wstring wide(counted.length / 2, L'\0');
  std::memcpy(wide.data(), answer.data() + (text - begin), wide.size() * sizeof(wchar_t));
  return to_utf8(wide);
}

std::optional<std::string> read_process_command_line(HANDLE process) {
  static const auto query = reinterpret_cast<QueryInformationProcess>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
  if (query == nullptr) return std::nullopt;
  // 8-byte units keep the counted string's address aligned.
  std::vector<std::uint64_t> buffer(kFirstAnswerBytes / 8, 0);
  ULONG needed = 0;
  LONG status = query(process, kProcessCommandLineInformation, buffer.data(),
                      static_cast<ULONG>(buffer.size() * 8), &needed);
  if (status == kStatusInfoLengthMismatch && needed <= kLongestAnswerBytes) {
    // Rounds up to whole units: 4,097 bytes need 513 units, or 4,104 bytes.
    buffer.assign((needed + 7) / 8, 0);
    status = query(process, kProcessCommandLineInformation, buffer.data(),
                   static_cast<ULONG>(buffer.size() * 8), &needed);
  }
  if (status < 0) return std::nullopt;
  return command_line_from_answer(std::as_bytes(std::span(buffer)));
}

}  // namespace ql::platform
