/*
 * Gathers processor times, memory headroom, power-saving state and the usable processor count from
 * procfs, sysfs and the scheduler. The metrics object does the system calls and passes what it
 * reads to free functions that take text or a root folder, so the parsing does not depend on the
 * live system. Processor and memory figures are all or nothing: one unreadable or overflowing
 * value makes the whole result fail. The power state is lenient instead, and treats values it
 * cannot read as absent.
 */
#include "platform/presence_metrics.hpp"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <limits>
#include <string>
#include <thread>

#include "platform/memory_status.hpp"
#include "platform/posix/fd_io.hpp"
#include "platform/posix/no_follow.hpp"

namespace ql::platform {
namespace {

constexpr std::size_t kProcFileLimit = 1024 * 1024;
constexpr std::size_t kSysfsValueLimit = 4096;
constexpr std::uint64_t kHundredNanosPerSecond = 10'000'000;
constexpr std::uint64_t kBatterySaverPercent = 20;

std::expected<std::string, OsError> read_small_file(const char* path, std::size_t limit) {
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(last_os_error());
  return read_to_end(fd.get(), limit);
}

// A sysfs value without its final line feed; none when it cannot be read.
std::optional<std::string> sysfs_value(const std::filesystem::path& path) {
  auto text = read_small_file(path.c_str(), kSysfsValueLimit);
  if (!text) return std::nullopt;
  while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) text->pop_back();
  return *std::move(text);
}

// Accepts digits alone: "42" gives 42, while an empty text, "42 " or "-1" gives none, as does a
// number beyond 64 bits.
std::optional<std::uint64_t> decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The sum of the values, or none when it overflows.
std::optional<std::uint64_t> checked_sum(std::initializer_list<std::uint64_t> values) {
  std::uint64_t sum = 0;
  for (const std::uint64_t value : values) {
    // Compares against the room left, because adding first would wrap and hide the overflow.
    if (sum > std::numeric_limits<std::uint64_t>::max() - value) return std::nullopt;
    sum += value;
  }
  return sum;
}

class LinuxPresenceMetrics final : public PresenceMetrics {
 public:
  std::expected<ProcessorTimes, OsError> processor_times() const override {
    auto text = read_small_file("/proc/stat", kProcFileLimit);
    if (!text) return std::unexpected(text.error());
    const long ticks = ::sysconf(_SC_CLK_TCK);
    // sysconf returns -1 when it has no answer; cast to unsigned, that would become a huge rate.
    if (ticks <= 0) return std::unexpected(OsError{EINVAL, "the clock tick rate is unknown"});
    auto times = read_proc_stat_times(*text, static_cast<std::uint64_t>(ticks));
    if (!times) return std::unexpected(OsError{EINVAL, "/proc/stat does not read"});
    return *times;
  }
  std::expected<CommitMemory, OsError> commit_memory() const override {
    auto text = read_small_file("/proc/meminfo", kProcFileLimit);
    if (!text) return std::unexpected(text.error());
    auto memory = read_meminfo_commit(*text);
    if (!memory) return std::unexpected(OsError{EINVAL, "/proc/meminfo does not read"});
    return *memory;
  }
  bool power_saver() const override { return power_saver_in("/sys"); }
  std::uint32_t logical_cpu_count() const override {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts the processors this process may run on, which can be fewer than the machine has. The
    // call also fails when the kernel's mask is larger than cpu_set_t, and the count then comes
    // from the standard library.
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
      const int count = CPU_COUNT(&set);
      if (count > 0) return static_cast<std::uint32_t>(count);
    }
    const unsigned hardware = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 for unknown; callers get at least 1.
    return hardware == 0 ? 1 : hardware;
  }
};

}  // namespace

std::optional<ProcessorTimes> read_proc_stat_times(std::string_view text,
                                                   std::uint64_t ticks_per_second) {
  if (ticks_per_second == 0) return std::nullopt;
  const std::string_view line = text.substr(0, text.find('\n'));
  // The space matters: the first line, "cpu ", sums all processors, whereas "cpu0" would be a
  // single one.
  if (!line.starts_with("cpu ")) return std::nullopt;
  // user, nice, system, idle, iowait, irq, softirq, steal
  std::uint64_t fields[8] = {};
  std::size_t count = 0;
  std::size_t at = 3;
  // Stops after eight fields because the guest times that follow are already contained in user and
  // nice.
  while (count < 8) {
    while (at < line.size() && line[at] == ' ') ++at;
    if (at >= line.size()) break;
    std::size_t end = line.find(' ', at);
    if (end == std::string_view::npos) end = line.size();
    const auto value = decimal(line.substr(at, end - at));
    if (!value) return std::nullopt;
    fields[count++] = *value;
    at = end;
  }
  // The first four fields are required; later ones that are absent stay zero.
  if (count < 4) return std::nullopt;
  const auto [user, nice, system, idle, iowait, irq, softirq, steal] = fields;
  // Ticks to 100 ns units (a tick rate above 10 MHz counts whole ticks), refusing what would
  // overflow.
  const std::uint64_t scale = std::max<std::uint64_t>(1, kHundredNanosPerSecond / ticks_per_second);
  // At 100 ticks a second the scale is 100000, so 250 ticks become 25000000 units, or 2.5 seconds.
  // A sum that overflowed arrives as none and is passed on as none.
  const auto to_units =
      [scale](std::optional<std::uint64_t> ticks) -> std::optional<std::uint64_t> {
    if (!ticks || *ticks > std::numeric_limits<std::uint64_t>::max() / scale) return std::nullopt;
    return *ticks * scale;
  };
  const auto idle_all = to_units(checked_sum({idle, iowait}));
  // Kernel time includes idle time, so busy time is kernel + user - idle. With user 10, system 5,
  // idle 80, iowait 5 and the rest zero, idle is 85, kernel 90 and user 10: 100 in total, 15 of
  // them busy.
  const auto kernel_all = to_units(checked_sum({system, irq, softirq, idle, iowait}));
  const auto user_all = to_units(checked_sum({user, nice, steal}));
  if (!idle_all || !kernel_all || !user_all) return std::nullopt;
  return ProcessorTimes{.idle = *idle_all, .kernel = *kernel_all, .user = *user_all};
}

std::optional<CommitMemory> read_meminfo_commit(std::string_view text) {
  const auto available = read_meminfo_bytes(text, "MemAvailable");
  const auto limit = read_meminfo_bytes(text, "CommitLimit");
  const auto committed = read_meminfo_bytes(text, "Committed_AS");
  if (!available || !limit || !committed) return std::nullopt;
  // Committed memory can exceed the limit when the kernel overcommits; the unsigned difference
  // would then wrap to a huge headroom, so it is held at 0.
  return CommitMemory{.free_physical_bytes = *available,
                      .commit_headroom_bytes = *limit > *committed ? *limit - *committed : 0};
}

bool power_saver_in(const std::filesystem::path& sysfs_root) {
  // A low-power profile decides at once, even on mains power. An unreadable profile compares
  // unequal and falls through to the batteries.
  if (sysfs_value(sysfs_root / "firmware/acpi/platform_profile") == "low-power") return true;
  std::error_code ec;
  const std::filesystem::path supplies = sysfs_root / "class/power_supply";
  bool on_mains = false;
  bool battery_low = false;
  // With the error code passed in, a missing folder gives an empty loop instead of an exception,
  // and the answer is false.
  for (const auto& entry : std::filesystem::directory_iterator(supplies, ec)) {
    const std::filesystem::path& supply = entry.path();
    const auto type = sysfs_value(supply / "type");
    if (type == "Mains") {
      if (sysfs_value(supply / "online") == "1") on_mains = true;
    } else if (type == "Battery" && sysfs_value(supply / "status") == "Discharging") {
      const auto capacity = sysfs_value(supply / "capacity");
      const auto percent = capacity ? decimal(*capacity) : std::nullopt;
      // One discharging battery at or below the threshold is enough: 20 counts, 21 does not, and
      // an unreadable capacity is ignored.
      if (percent && *percent <= kBatterySaverPercent) battery_low = true;
    }
  }
  // Decided after the loop because directory order is unspecified, and a mains supply may be
  // listed after the low battery.
  return !on_mains && battery_low;
}

const PresenceMetrics& system_presence_metrics() {
  static const LinuxPresenceMetrics metrics;
  return metrics;
}

}  // namespace ql::platform
