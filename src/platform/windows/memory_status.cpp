/*
 * Asks the system afresh on each query for total and available physical memory, through one shared
 * stateless source.
 */
#include <windows.h>

#include "platform/memory_status.hpp"

namespace ql::platform {
namespace {

class GlobalMemoryStatus final : public MemoryStatusSource {
 public:
  std::expected<MemoryStatus, OsError> memory_status() const override {
    MEMORYSTATUSEX status{};
    // The call fails unless dwLength holds the structure's size beforehand.
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return std::unexpected(last_os_error());
    return MemoryStatus{status.ullTotalPhys, status.ullAvailPhys};
  }
};

}  // namespace

const MemoryStatusSource& system_memory_status() {
  static const GlobalMemoryStatus source;
  return source;
}

}  // namespace ql::platform
