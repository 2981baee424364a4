/*
 * Pairs errno codes with their system text and maps the portable OsFailure kinds to errno values,
 * in one table used both for testing an error and for making one.
 */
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

// Call it straight after the failing call, before anything else can change errno.
OsError last_os_error() {
  return os_error_from_code(errno);
}

namespace {

int failure_code(OsFailure kind) {
  switch (kind) {
    case OsFailure::not_found:
      return ENOENT;
    case OsFailure::exists:
      return EEXIST;
    // ELOOP is what open reports when O_NOFOLLOW meets a symbolic link.
    case OsFailure::link:
      return ELOOP;
    case OsFailure::not_a_folder:
      return ENOTDIR;
    case OsFailure::too_large:
      return EFBIG;
  }
  return EIO;
}

}  // namespace

bool is_os_failure(const OsError& error, OsFailure kind) {
  return error.code == failure_code(kind);
}

OsError os_error_for(OsFailure kind) {
  return os_error_from_code(failure_code(kind));
}

}  // namespace ql::platform
