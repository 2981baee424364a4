// File operations that never follow symbolic links, for folders the launcher deletes or copies
// from: a link met on the way is removed as a link and never descended into, so a planted link
// cannot turn a clean-up into the removal or disclosure of someone else's files.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>

#include "platform/os_error.hpp"

namespace ql::logs {

// Removes `path` with everything below it. When `path` itself is a symbolic link, only the link
// is removed. Links inside are unlinked, never followed. Walks by open descriptors
// (openat/unlinkat with O_NOFOLLOW), so swapping a folder for a link during the walk does not
// redirect it.
[[nodiscard]] std::expected<void, platform::OsError> remove_tree_no_follow(
    const std::filesystem::path& path);

// Copies `source` to `target` when `source` is a regular file (opened without following a link)
// whose last-write time is not earlier than `not_before` (when given). An existing `target` is
// replaced; a link at `target` is replaced, not written through. Answers false when the source
// did not qualify.
[[nodiscard]] std::expected<bool, platform::OsError> copy_regular_file_no_follow(
    const std::filesystem::path& source, const std::filesystem::path& target,
    std::optional<std::filesystem::file_time_type> not_before = std::nullopt);

}  // namespace ql::logs
