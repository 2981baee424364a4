// Replacing a file's whole content so that a reader sees either the old content or the new one,
// never a mix, and the new content survives a power cut once the call returns: the text goes to
// a temporary file beside the target, which is flushed to disk, renamed over the target, and
// the rename itself is made durable (the folder is flushed on POSIX; MOVEFILE_WRITE_THROUGH on
// Windows).
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "platform/os_error.hpp"

namespace ql::platform {

// Writes `content` to `target` through "<target><temp_suffix>" in the same folder. A link at
// either name is replaced, never written through. On failure the temporary file is removed and
// the target keeps its old content.
[[nodiscard]] std::expected<void, OsError> replace_file(const std::filesystem::path& target,
                                                        std::string_view content,
                                                        std::string_view temp_suffix = ".tmp");

// replace_file for a program: the new file may be run (POSIX: mode 0755). On Windows a running
// program cannot be written over, so the old file is first renamed to "<target>.old".
[[nodiscard]] std::expected<void, OsError> replace_executable(
    const std::filesystem::path& target, std::string_view content,
    std::string_view temp_suffix = ".new");

}  // namespace ql::platform
