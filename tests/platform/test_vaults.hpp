// A credential vault that fails every call the way an unreachable Secret Service does, for the
// data-protection tests of the fallback key.
#pragma once

#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "platform/credential_vault.hpp"

namespace ql::testing {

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
