/*
 * Reads processor times, memory, battery saver state and processor count straight from Win32 on
 * each call. The object holds no state, so one shared constant instance serves all callers.
 */
#include <windows.h>

#include <bit>
#include <thread>

#include "platform/presence_metrics.hpp"

namespace ql::platform {
namespace {

// Joins the two halves into one count of 100-nanosecond units: high 1 and low 5 give
// 4,294,967,301.
std::uint64_t filetime_units(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

class WindowsPresenceMetrics final : public PresenceMetrics {
 public:
  std::expected<ProcessorTimes, OsError> processor_times() const override {
    FILETIME idle{}, kernel{}, user{};
    if (!GetSystemTimes(&idle, &kernel, &user)) return std::unexpected(last_os_error());
    // The system's kernel time includes idle time, so busy time is kernel plus user minus idle.
    return ProcessorTimes{.idle = filetime_units(idle),
                          .kernel = filetime_units(kernel),
                          .user = filetime_units(user)};
  }
  std::expected<CommitMemory, OsError> commit_memory() const override {
    MEMORYSTATUSEX status{};
    // The call fails unless the structure's size is filled in first.
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return std::unexpected(last_os_error());
    return CommitMemory{.free_physical_bytes = status.ullAvailPhys,
                        .commit_headroom_bytes = status.ullAvailPageFile};
  }
  bool power_saver() const override {
    SYSTEM_POWER_STATUS status{};
    // SystemStatusFlag, named Reserved1 in these headers: not 0 while battery saver is on.
    return GetSystemPowerStatus(&status) && status.Reserved1 != 0;
  }
  // Counts the processors this process may run on: a mask of 0xF gives 4. When the mask is
  // unavailable or zero, the hardware count is used, and never less than 1.
  std::uint32_t logical_cpu_count() const override {
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) &&
        process_mask != 0) {
      return static_cast<std::uint32_t>(std::popcount(static_cast<std::uint64_t>(process_mask)));
    }
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware == 0 ? 1 : hardware;
  }
};

}  // namespace

const PresenceMetrics& system_presence_metrics() {
  static const WindowsPresenceMetrics metrics;
  return metrics;
}

}  // namespace ql::platform
