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

}  // namespace ql::platform
