/*
 * Turns Win32 error codes into an OsError holding the code and the system's message in UTF-8, and
 * ties failure kinds to the codes that stand for them. last_os_error reads the thread's last
 * error, so it must run before another API call can overwrite it. os_error_for and is_os_failure
 * share failure_codes, so an error built for a kind is also recognised as that kind.
 */
#include <windows.h>

#include <string>

#include "platform/os_error.hpp"
#include "platform/windows/file_io.hpp"

namespace ql::platform {

OsError os_error_from_code(int code) {
  wchar_t* text = nullptr;
  // ALLOCATE_BUFFER makes the system allocate the text and store its address through this
  // argument, hence the cast; LocalFree releases it below.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string description;
  if (n > 0 && text != nullptr) {
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    description.resize(static_cast<std::size_t>(size));
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), description.data(), size, nullptr,
                        nullptr);
    // System messages usually end in a line break: "Access is denied.\r\n" becomes "Access is
    // denied."
    while (!description.empty() &&
           (description.back() == '\n' || description.back() == '\r' || description.back() == ' '))
      description.pop_back();
  } else {
    description = "unknown error";
  }
  if (text != nullptr) LocalFree(text);
  return OsError{code, description};
}

OsError last_os_error() {
  return os_error_from_code(static_cast<int>(GetLastError()));
}

namespace {

struct FailureCodes {
  DWORD first;
  DWORD second;
};

// Either code counts as a match, and os_error_for uses the first. A kind with a single code
// repeats it.
FailureCodes failure_codes(OsFailure kind) {
  switch (kind) {
    case OsFailure::not_found:
      return {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND};
    case OsFailure::exists:
      return {ERROR_FILE_EXISTS, ERROR_ALREADY_EXISTS};
    case OsFailure::link:
      return {kErrorStoppedOnLink, kErrorStoppedOnLink};
    case OsFailure::not_a_folder:
      return {ERROR_DIRECTORY, ERROR_DIRECTORY};
    case OsFailure::too_large:
      return {ERROR_FILE_TOO_LARGE, ERROR_FILE_TOO_LARGE};
  }
  return {ERROR_GEN_FAILURE, ERROR_GEN_FAILURE};
}

}  // namespace

bool is_os_failure(const OsError& error, OsFailure kind) {
  const auto codes = failure_codes(kind);
  return error.code == static_cast<int>(codes.first) ||
         error.code == static_cast<int>(codes.second);
}

OsError os_error_for(OsFailure kind) {
  return os_error_from_code(static_cast<int>(failure_codes(kind).first));
}

}  // namespace ql::platform
