/*
 * Deletes folder trees and copies single files without passing through symbolic links. The copy
 * opens its source once, judges it through that open handle and only then clears and creates the
 * target, so a source that does not qualify leaves an existing target untouched.
 */
#include "logs/file_ops.hpp"

#include <chrono>

#include "platform/file.hpp"
#include "platform/file_facts.hpp"
#include "platform/folder.hpp"

namespace ql::logs {
using platform::OsError;

std::expected<void, OsError> remove_tree_no_follow(const std::filesystem::path& path) {
  return platform::remove_tree(path);
}

std::expected<bool, OsError> copy_regular_file_no_follow(
    const std::filesystem::path& source, const std::filesystem::path& target,
    std::optional<std::filesystem::file_time_type> not_before) {
  auto in = platform::File::open_read_no_follow(source);
  if (!in) {
    // A symbolic link: never copied through.
    if (platform::is_os_failure(in.error(), platform::OsFailure::link)) return false;
    return std::unexpected(in.error());
  }
  // Read from the open handle, not from the path, so the file tested is the file copied.
  const auto facts = in->facts();
  if (!facts) return std::unexpected(facts.error());
  if (!facts->is_regular) return false;
  if (not_before) {
    // Both times at the file system's precision: 100 ns.
    const auto written =
        std::chrono::file_clock::from_sys(platform::from_filetime(facts->stamp.written));
    // Flooring the limit admits a file written in the same tick: a limit ending in 250 ns becomes
    // 200 ns, and a stamp of 200 ns passes.
    if (written < std::chrono::floor<platform::FiletimeTicks>(*not_before)) return false;
  }
  // Replace whatever is at the target (a link included) instead of writing through it.
  if (auto removed = platform::remove_file(target);
      !removed && !platform::is_os_failure(removed.error(), platform::OsFailure::not_found)) {
    return std::unexpected(removed.error());
  }
  auto out = platform::File::create_new_no_follow(target);
  if (!out) return std::unexpected(out.error());
  if (auto copied = in->copy_rest_to(*out); !copied) {
    return std::unexpected(copied.error());
  }
  return true;
}

}  // namespace ql::logs
