#include <cerrno>
#include <cstring>

#include "platform/os_error.hpp"

namespace ql::platform {

OsError os_error_from_code(int code) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not live in `buffer`.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return OsError{code, text};
}

OsError last_os_error() {
  return os_error_from_code(errno);
}

}  // namespace ql::platform
