/*
 * Reads memory totals from the text of /proc/meminfo. read_meminfo_bytes looks up one named line
 * and converts its kB figure to bytes, and read_meminfo joins two such lookups into a status that
 * exists only when both succeed. The source returned by system_memory_status holds no state: each
 * call opens the file, reads it and hands the text to read_meminfo.
 */
#include "platform/memory_status.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <string>

#include "platform/posix/fd_io.hpp"
#include "platform/posix/no_follow.hpp"

namespace ql::platform {
namespace {

constexpr std::size_t kMeminfoLimit = 1024 * 1024;

}  // namespace

std::optional<std::uint64_t> read_meminfo_bytes(std::string_view text, std::string_view name) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // The colon must follow the name directly, so "Mem" does not match "MemTotal:". The size test
    // comes first because it keeps the index below in range.
    if (line.size() <= name.size() || !line.starts_with(name) || line[name.size()] != ':') {
      continue;
    }
    line.remove_prefix(name.size() + 1);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    std::uint64_t kib = 0;
    std::size_t digits = 0;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') {
      const auto digit = static_cast<std::uint64_t>(line[digits] - '0');
      // Tested before multiplying, since unsigned arithmetic would wrap silently and yield a
      // small, plausible number.
      if (kib > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
      kib = kib * 10 + digit;
      ++digits;
    }
    // The first matching line decides: "MemTotal:   16 kB" gives 16384, while a missing number,
    // another unit or trailing text gives none.
    if (digits == 0 || line.substr(digits) != " kB") return std::nullopt;
    if (kib > std::numeric_limits<std::uint64_t>::max() / 1024) return std::nullopt;
    return kib * 1024;
  }
  return std::nullopt;
}

namespace {

class ProcMeminfo final : public MemoryStatusSource {
 public:
  std::expected<MemoryStatus, OsError> memory_status() const override {
    UniqueFd fd(::open("/proc/meminfo", O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(last_os_error());
    auto text = read_to_end(fd.get(), kMeminfoLimit);
    if (!text) return std::unexpected(text.error());
    auto status = read_meminfo(*text);
    if (!status) return std::unexpected(OsError{EINVAL, "/proc/meminfo does not read"});
    return *status;
  }
};

}  // namespace

std::optional<MemoryStatus> read_meminfo(std::string_view text) {
  const auto total = read_meminfo_bytes(text, "MemTotal");
  const auto available = read_meminfo_bytes(text, "MemAvailable");
  if (!total || !available) return std::nullopt;
  return MemoryStatus{*total, *available};
}

const MemoryStatusSource& system_memory_status() {
  static const ProcMeminfo source;
  return source;
}

}  // namespace ql::platform
