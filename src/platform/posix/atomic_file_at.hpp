// The atomic file replace (platform/atomic_file.hpp) inside a folder open as a descriptor, for
// code that reaches its folders without following links (POSIX only).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/os_error.hpp"

namespace ql::platform {

// Writes `content` to the entry `name` of the folder open as `dir` through
// "<name><temp_suffix>": the temporary file is flushed, renamed over `name` and the folder is
// flushed. Neither name is followed when it is a link. On failure the temporary file is removed
// and `name` keeps its old content. The new file gets the permission bits `mode`.
[[nodiscard]] std::expected<void, OsError> replace_file_at(int dir, const std::string& name,
                                                           std::string_view content,
                                                           std::string_view temp_suffix,
                                                           unsigned mode = 0644);

}  // namespace ql::platform
