// A credential vault that fails every call the way an unreachable Secret Service does, for the
// data-protection tests of the fallback key.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "platform/credential_vault.hpp"

namespace ql::testing {

// A keyring name of the running test case alone (`<base>/<suite>.<case>`): the cases of one
// program share one Secret Service, so none of them may see an item another case left behind.
inline std::string keyring_name_of_this_case(std::string_view base) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name(base);
  if (info != nullptr) {
    name += '/';
    name += info->test_suite_name();
    name += '.';
    name += info->name();
  }
  return name;
}

class UnreachableVault final : public platform::CredentialVault {
 public:
  std::expected<std::optional<std::string>, platform::OsError> read(std::string_view,
                                                                    std::string_view) override {
    return std::unexpected(failure());
  }
  std::expected<void, platform::OsError> write(std::string_view, std::string_view,
                                               std::string_view) override {
    return std::unexpected(failure());
  }
  std::expected<void, platform::OsError> remove(std::string_view, std::string_view) override {
    return std::unexpected(failure());
  }

 private:
  static platform::OsError failure() {
    return platform::OsError{ECONNREFUSED, "Secret Service: no session bus"};
  }
};

}  // namespace ql::testing
