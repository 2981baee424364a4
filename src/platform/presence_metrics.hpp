// What this PC tells the co-op backend about itself in a host presence report: how busy its
// processors are, how much memory is free, whether it saves power, and how many logical
// processors the launcher may use.
//
// Windows: GetSystemTimes, GlobalMemoryStatusEx (ullAvailPhys, ullAvailPageFile),
// GetSystemPowerStatus (SystemStatusFlag, battery saver) and the process affinity.
// Linux: the "cpu" line of /proc/stat, MemAvailable and CommitLimit less Committed_AS of
// /proc/meminfo, the platform profile and the power supplies under /sys, and the scheduler
// affinity.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/os_error.hpp"

namespace ql::platform {

// Processor time summed over all processors since start, in 100 ns units. As on Windows, the
// kernel time includes the idle time.
struct ProcessorTimes {
  std::uint64_t idle = 0;
  std::uint64_t kernel = 0;
  std::uint64_t user = 0;
  bool operator==(const ProcessorTimes&) const = default;
};

// The memory a new process could still get: free physical memory, and how much more may be
// committed before the commit limit (physical memory plus page file or swap) is reached.
struct CommitMemory {
  std::uint64_t free_physical_bytes = 0;
  std::uint64_t commit_headroom_bytes = 0;
  bool operator==(const CommitMemory&) const = default;
};

class PresenceMetrics {
 public:
  virtual ~PresenceMetrics() = default;
  [[nodiscard]] virtual std::expected<ProcessorTimes, OsError> processor_times() const = 0;
  [[nodiscard]] virtual std::expected<CommitMemory, OsError> commit_memory() const = 0;
  // True when the system saves power for the battery (Windows: battery saver on).
  virtual bool power_saver() const = 0;
  // The logical processors this process may run on; 1 when that cannot be told.
  virtual std::uint32_t logical_cpu_count() const = 0;
};

// This machine's figures.
const PresenceMetrics& system_presence_metrics();

// The Linux readings, from the texts of their files.
//
// The first line of /proc/stat, "cpu" followed by user, nice, system, idle, iowait, irq,
// softirq and steal in clock ticks (`ticks_per_second`; fields after steal ignored, missing
// trailing fields read as 0): idle = idle + iowait; kernel = system + irq + softirq + idle;
// user = user + nice + steal. None when the line is missing, has fewer than four numbers, or a
// number does not read or overflows.
std::optional<ProcessorTimes> read_proc_stat_times(std::string_view text,
                                                   std::uint64_t ticks_per_second);
// MemAvailable, and CommitLimit less Committed_AS (0 when more is committed than the limit).
std::optional<CommitMemory> read_meminfo_commit(std::string_view text);
// The power saver rule over a sysfs tree (/sys in production): the ACPI platform profile
// (firmware/acpi/platform_profile) is "low-power", or the machine runs on battery (no "Mains"
// supply online under class/power_supply) and a battery that is discharging is at or below
// 20 percent, the level at which Windows turns its battery saver on by default.
bool power_saver_in(const std::filesystem::path& sysfs_root);

}  // namespace ql::platform
