// File facts (platform/file_facts.hpp) of open descriptors and of entries of a folder open as a
// descriptor (POSIX only).
#pragma once

#include <expected>
#include <string>

#include "platform/file_facts.hpp"
#include "platform/os_error.hpp"

namespace ql::platform {

// Facts of the open file `fd`.
[[nodiscard]] std::expected<FileFacts, OsError> open_file_facts(int fd);

// Facts of the entry `name` of the folder open as `dir`; a link is described, not followed.
[[nodiscard]] std::expected<FileFacts, OsError> entry_facts_at(int dir, const std::string& name);

}  // namespace ql::platform
