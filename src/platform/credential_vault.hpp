// Saved-session vault. Windows: Credential Manager generic credentials whose target name is
// "<user>.<service>". Linux: the Secret Service (libsecret) with the same service/user keys.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os_error.hpp"

namespace ql::platform {

class CredentialVault {
 public:
  virtual ~CredentialVault() = default;
  [[nodiscard]] virtual std::expected<std::optional<std::string>, OsError> read(
      std::string_view service, std::string_view user) = 0;
  [[nodiscard]] virtual std::expected<void, OsError> write(std::string_view service,
                                                           std::string_view user,
                                                           std::string_view secret) = 0;
  // Removing an entry that does not exist succeeds, also where the vault itself is missing (no
  // Secret Service): nothing can be stored there.
  [[nodiscard]] virtual std::expected<void, OsError> remove(std::string_view service,
                                                            std::string_view user) = 0;
};

}  // namespace ql::platform
