/*
 * Fills a FileFacts from a single statx call, whether the file is named by path, by open
 * descriptor or by entry name under an open folder.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/file_facts.hpp"
#include "platform/posix/file_facts_at.hpp"

namespace ql::platform {
namespace {

[[nodiscard]] std::expected<FileFacts, OsError> statx_facts(int dir, const char* path, int flags) {
  struct statx sx {};
  if (::statx(dir, path, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    return std::unexpected(last_os_error());
  }
  FileFacts facts;
  facts.is_link = S_ISLNK(sx.stx_mode);
  facts.is_dir = S_ISDIR(sx.stx_mode);
  facts.is_regular = S_ISREG(sx.stx_mode);
  facts.stamp.size = sx.stx_size;
  // Some file systems record no birth time; the change time then stands in, so created can move
  // when the metadata changes.
  const auto& born = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_ctime;
  facts.stamp.created = to_filetime(born.tv_sec, born.tv_nsec);
  facts.stamp.written = to_filetime(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
  // The major number takes the high 32 bits so device pairs stay distinct: 8:1 becomes
  // 0x800000001.
  facts.volume = (std::uint64_t{sx.stx_dev_major} << 32) | sx.stx_dev_minor;
  facts.file_index = sx.stx_ino;
  facts.links = sx.stx_nlink;
  facts.allocated = sx.stx_blocks * 512;
  return facts;
}

}  // namespace

std::expected<FileFacts, OsError> file_facts(const std::filesystem::path& path, Links links) {
  return statx_facts(AT_FDCWD, path.c_str(), links == Links::described ? AT_SYMLINK_NOFOLLOW : 0);
}

std::expected<FileFacts, OsError> open_file_facts(int fd) {
  // With AT_EMPTY_PATH the empty path makes statx describe fd itself, so a later rename cannot
  // redirect it.
  return statx_facts(fd, "", AT_EMPTY_PATH);
}

std::expected<FileFacts, OsError> entry_facts_at(int dir, const std::string& name) {
  return statx_facts(dir, name.c_str(), AT_SYMLINK_NOFOLLOW);
}

}  // namespace ql::platform
