// The failures that callers tell apart by meaning: each kind's own error is recognised as that
// kind and as no other, on either system's numbers.
#include "platform/os_error.hpp"

#include <gtest/gtest.h>

namespace {

using ql::platform::OsFailure;

TEST(OsFailure, EachKindIsRecognisedAsItselfOnly) {
  constexpr OsFailure kinds[] = {OsFailure::not_found, OsFailure::exists, OsFailure::link,
                                 OsFailure::not_a_folder, OsFailure::too_large};
  for (const auto made : kinds) {
    const auto error = ql::platform::os_error_for(made);
    EXPECT_NE(error.code, 0);
    EXPECT_FALSE(error.description.empty());
    for (const auto asked : kinds) {
      EXPECT_EQ(ql::platform::is_os_failure(error, asked), made == asked)
          << static_cast<int>(made) << " asked as " << static_cast<int>(asked);
    }
  }
  EXPECT_FALSE(ql::platform::is_os_failure(ql::platform::OsError{}, OsFailure::not_found))
      << "success is no failure";
}

}  // namespace
