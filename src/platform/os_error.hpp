// An operating-system failure as a value: the system's error number and its description.
#pragma once

#include <string>

namespace ql::platform {

struct OsError {
  int code = 0;
  std::string description;

  // "<description> (os error <code>)", the form used inside user-facing messages.
  std::string message() const;
};

// The calling thread's last error (errno on Linux, GetLastError() on Windows).
OsError last_os_error();
OsError os_error_from_code(int code);

// Failures that callers tell apart by what they mean, whatever number this system gives them.
enum class OsFailure {
  not_found,     // ENOENT; ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND
  exists,        // EEXIST; ERROR_FILE_EXISTS or ERROR_ALREADY_EXISTS
  link,          // ELOOP; ERROR_STOPPED_ON_SYMLINK (a reparse point was not followed)
  not_a_folder,  // ENOTDIR; ERROR_DIRECTORY
  too_large,     // EFBIG; ERROR_FILE_TOO_LARGE
};
bool is_os_failure(const OsError& error, OsFailure kind);
// This system's error for `kind` (the first number named above), for code that refuses itself.
OsError os_error_for(OsFailure kind);

}  // namespace ql::platform
