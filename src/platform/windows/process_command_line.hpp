// Another process's command line as the system keeps it (Windows only):
// NtQueryInformationProcess with ProcessCommandLineInformation.
#pragma once

#include <windows.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace ql::platform {

// The command line of `process` (opened with PROCESS_QUERY_LIMITED_INFORMATION), none when the
// system does not answer: a 4,096-byte answer first, once more with the length asked for when
// that is at most 65,536 bytes. Wine 8 does not know this query and always answers none.
std::optional<std::string> read_process_command_line(HANDLE process);

// The text of an answer: it begins with a counted UTF-16 string (length in bytes, capacity,
// address) whose characters must lie wholly inside the answer; none otherwise.
std::optional<std::string> command_line_from_answer(std::span<const std::byte> answer);

}  // namespace ql::platform
