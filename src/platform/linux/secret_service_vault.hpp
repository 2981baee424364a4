// The saved-session vault on Linux: one Secret Service item (libsecret) per service and user,
// stored in the default collection (the login keyring under GNOME). Items carry the attributes
// "service" and "user" under the schema kSecretSchemaName, so they are found again on every run
// and never mixed up with other programs' items.
//
//   platform::SecretServiceVault vault;
//   vault.write("games.velmora.launcher", "refresh-token", token);      // replaces any older one
//   auto token = vault.read("games.velmora.launcher", "refresh-token");  // optional<string>
//   vault.remove("games.velmora.launcher", "refresh-token");             // absent counts as
//   removed
//
// Secrets are bytes: NUL bytes and any UTF-8 survive a round trip. A secret never appears in an
// error or a log line. Every failure (no session bus, no Secret Service, a locked collection, a
// refused prompt) is an OsError whose code is the GLib error code and whose description is the
// Secret Service's own message; nothing throws. Calls block on D-Bus and may be made from any
// thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/credential_vault.hpp"
#include "platform/os_error.hpp"

namespace ql::platform {

inline constexpr const char* kSecretSchemaName = "quellmark.launcher.Credential";

class SecretServiceVault final : public CredentialVault {
 public:
  [[nodiscard]] std::expected<std::optional<std::string>, OsError> read(
      std::string_view service, std::string_view user) override;
  [[nodiscard]] std::expected<void, OsError> write(std::string_view service, std::string_view user,
                                                   std::string_view secret) override;
  [[nodiscard]] std::expected<void, OsError> remove(std::string_view service,
                                                    std::string_view user) override;
};

}  // namespace ql::platform
