/*
 * Gives this process's id and the full path of its executable.
 */
#include <windows.h>

#include <string>

#include "platform/process.hpp"

namespace ql::platform {

std::uint32_t current_process_id() {
  return static_cast<std::uint32_t>(GetCurrentProcessId());
}

std::optional<std::filesystem::path> current_executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD got = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (got == 0) return std::nullopt;
    // A truncated path fills the whole buffer, so only a shorter result is complete. Sizes double
    // from 260 and end with 33,280.
    if (got < buffer.size()) {
      buffer.resize(got);
      return std::filesystem::path(buffer);
    }
    if (buffer.size() >= 32768) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace ql::platform
