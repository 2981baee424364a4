// The machine's physical memory: installed and available. Windows: GlobalMemoryStatusEx
// (ullTotalPhys, ullAvailPhys); Linux: MemTotal and MemAvailable of /proc/meminfo.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "platform/os_error.hpp"

namespace ql::platform {

struct MemoryStatus {
  std::uint64_t total_physical_bytes = 0;
  std::uint64_t available_physical_bytes = 0;
  bool operator==(const MemoryStatus&) const = default;
};

class MemoryStatusSource {
 public:
  virtual ~MemoryStatusSource() = default;
  [[nodiscard]] virtual std::expected<MemoryStatus, OsError> memory_status() const = 0;
};

// The real memory status of this machine.
const MemoryStatusSource& system_memory_status();

// Linux: the status that the text of /proc/meminfo tells: its MemTotal and MemAvailable lines
// (values in kB); none when either is missing, is not a decimal number of kB or overflows 64 bits.
std::optional<MemoryStatus> read_meminfo(std::string_view text);

// Linux: the value of the /proc/meminfo line "<name>: <digits> kB" in bytes; none when the line
// is missing or its value does not read or overflows 64 bits.
std::optional<std::uint64_t> read_meminfo_bytes(std::string_view text, std::string_view name);

}  // namespace ql::platform
