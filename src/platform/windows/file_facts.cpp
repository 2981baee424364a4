/*
 * Describes what is at a path by opening it for its attributes alone and asking the handle.
 */
#include <windows.h>

#include "platform/file_facts.hpp"
#include "platform/windows/file_io.hpp"

namespace ql::platform {

std::expected<FileFacts, OsError> file_facts(const std::filesystem::path& path, Links links) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;  // folders open too
  // With the flag a link is described itself; without it the open goes through to the target.
  if (links == Links::described) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  const UniqueHandle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                      OPEN_EXISTING, flags, nullptr));
  if (!file) return last_failure();
  return handle_facts(file.get());
}

}  // namespace ql::platform
