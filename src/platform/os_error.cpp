/*
 * Appends the code to the description: "<description> (os error 2)" for code 2.
 */
#include "platform/os_error.hpp"

namespace ql::platform {

std::string OsError::message() const {
  return description + " (os error " + std::to_string(code) + ")";
}

}  // namespace ql::platform
