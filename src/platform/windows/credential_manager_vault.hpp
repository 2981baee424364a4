// The saved-session vault on Windows: one Credential Manager generic credential per service and
// user, whose target name is "<user>.<service>" (the same on every run, so the entry is found
// again) and whose user name is the user. The secret is stored as its bytes, unchanged, so any
// UTF-8 text and binary data round-trip; the Credential Manager keeps at most 2,560 bytes per
// secret and refuses a longer one. The credential persists for the Windows user on this machine.
//
//   platform::CredentialManagerVault vault;
//   vault.write("games.velmora.launcher", "refresh-token", token);  // target name
//                                                                    //
//                                                                    refresh-token.games.velmora.launcher
//   auto token = vault.read("games.velmora.launcher", "refresh-token");  // none when absent
//   vault.remove("games.velmora.launcher", "refresh-token");             // absent counts as
//   removed
//
// Failures are the system's error (GetLastError) with its message; a secret never appears in one.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/credential_vault.hpp"
#include "platform/os_error.hpp"

namespace ql::platform {

class CredentialManagerVault final : public CredentialVault {
 public:
  [[nodiscard]] std::expected<std::optional<std::string>, OsError> read(
      std::string_view service, std::string_view user) override;
  [[nodiscard]] std::expected<void, OsError> write(std::string_view service, std::string_view user,
                                                   std::string_view secret) override;
  [[nodiscard]] std::expected<void, OsError> remove(std::string_view service,
                                                    std::string_view user) override;
};

// The generic credential's target name for a service and user: "<user>.<service>".
std::string credential_target_name(std::string_view service, std::string_view user);

}  // namespace ql::platform
