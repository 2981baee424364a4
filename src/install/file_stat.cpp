#include "install/file_stat.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace ql::install {
namespace {

constexpr std::int64_t kUnixEpochInFiletimeSeconds = 11'644'473'600;

std::expected<EntryStat, platform::OsError> do_statx(int dirfd, const char* path, int flags) {
  struct statx sx {};
  if (statx(dirfd, path, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    return std::unexpected(platform::last_os_error());
  }
  EntryStat s;
  s.is_link = S_ISLNK(sx.stx_mode);
  s.is_dir = S_ISDIR(sx.stx_mode);
  s.is_regular = S_ISREG(sx.stx_mode);
  s.size = sx.stx_size;
  const auto& born = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_ctime;
  s.created = to_filetime(born.tv_sec, born.tv_nsec);
  s.written = to_filetime(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
  s.volume = (std::uint64_t{sx.stx_dev_major} << 32) | sx.stx_dev_minor;
  s.file_index = sx.stx_ino;
  return s;
}

}  // namespace

std::optional<std::filesystem::path> find_child_ignoring_case(const std::filesystem::path& folder,
                                                              std::string_view name) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path exact = folder / std::string(name);
  if (fs::exists(fs::symlink_status(exact, ec))) return exact;
  auto lower = [](std::string_view s) {
    std::string out(s);
    for (auto& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  };
  const std::string wanted = lower(name);
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (lower(it->path().filename().string()) == wanted) return it->path();
  }
  return std::nullopt;
}

std::uint64_t to_filetime(std::int64_t seconds, std::uint32_t nanoseconds) {
  const std::int64_t since_1601 = seconds + kUnixEpochInFiletimeSeconds;
  if (since_1601 < 0) return 0;
  return static_cast<std::uint64_t>(since_1601) * 10'000'000u + nanoseconds / 100;
}

std::expected<EntryStat, platform::OsError> stat_entry(const std::filesystem::path& path) {
  return do_statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW);
}

std::expected<EntryStat, platform::OsError> stat_followed(const std::filesystem::path& path) {
  return do_statx(AT_FDCWD, path.c_str(), 0);
}

std::expected<EntryStat, platform::OsError> stat_open_file(int fd) {
  return do_statx(fd, "", AT_EMPTY_PATH);
}

}  // namespace ql::install
