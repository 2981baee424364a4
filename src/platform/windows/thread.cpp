#include <windows.h>

#include <string>

#include "platform/thread.hpp"

// In kernel32 since Windows 10 1607, but not declared by every mingw-w64 header set.
extern "C" __declspec(dllimport) HRESULT WINAPI
    SetThreadDescription(HANDLE thread, PCWSTR description);

namespace ql::platform {
namespace {

struct Start {
  std::string name;
  std::function<void()> body;
};

DWORD WINAPI thread_main(LPVOID data) {
  auto* start = static_cast<Start*>(data);
  set_current_thread_name(start->name);
  start->body();
  return 0;
}

}  // namespace

void set_current_thread_name(std::string_view name) {
  // Thread names are plain ASCII here; each byte becomes one UTF-16 unit.
  const std::wstring wide(name.begin(), name.end());
  (void)SetThreadDescription(GetCurrentThread(), wide.c_str());
}

std::expected<void, OsError> run_on_new_thread(std::string_view name, std::size_t stack_bytes,
                                               std::function<void()> body) {
  Start start{std::string(name), std::move(body)};
  HANDLE thread = CreateThread(nullptr, stack_bytes, thread_main, &start,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) {
    return std::unexpected(os_error_from_code(static_cast<int>(GetLastError())));
  }
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return {};
}

}  // namespace ql::platform
