/*
 * Picks the Linux and POSIX classes behind the platform interfaces: a Secret Service vault,
 * AES-GCM data protection built over a vault the caller passes in, and an exec call for the
 * restart.
 */
#include "app/platform_factory.hpp"

#include <string>

#include "config/app_context.hpp"
#include "platform/linux/aes_gcm_data_protection.hpp"
#include "platform/linux/secret_service_vault.hpp"
#include "platform/posix/process_image.hpp"

namespace ql::app {

std::unique_ptr<platform::CredentialVault> make_credential_vault() {
  return std::make_unique<platform::SecretServiceVault>();
}

std::unique_ptr<platform::DataProtection> make_data_protection(
    platform::CredentialVault& vault, const std::filesystem::path& data_folder) {
  return std::make_unique<platform::AesGcmDataProtection>(
      vault, platform::KeyPlaces{.vault_service = std::string(config::kIdentifier),
                                 .vault_user = "data-protection-key",
                                 .fallback_folder = data_folder / "keys"});
}

platform::OsError restart_in_place(const std::optional<std::filesystem::path>& own_executable,
                                   char* const argv[]) {
  // A successful exec replaces the process image, so no later statement or destructor of the
  // caller runs; whatever must be shut down has to be finished before this call.
  return own_executable ? platform::exec_program(*own_executable, argv) : platform::exec_self(argv);
}

}  // namespace ql::app
