// The implementations of the platform layer's interfaces that this system's launcher runs
// with. The composition root asks here, so that the choice for each system is made in one file
// and no other part of the launcher names an implementation.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "platform/credential_vault.hpp"
#include "platform/data_protection.hpp"
#include "platform/os_error.hpp"

namespace ql::app {

// The user's credential vault (Linux: the Secret Service).
std::unique_ptr<platform::CredentialVault> make_credential_vault();

// The data protection that seals the saved session's file copy. Linux: AES-256-GCM with its key
// in `vault`, else in a key file in `data_folder`/keys.
std::unique_ptr<platform::DataProtection> make_data_protection(
    platform::CredentialVault& vault, const std::filesystem::path& data_folder);

// Runs the launcher again in this process: the executable at `own_executable` (or, when it is
// unknown, the running image) with `argv` (null-terminated). Returns only when that failed.
platform::OsError restart_in_place(const std::optional<std::filesystem::path>& own_executable,
                                   char* const argv[]);

}  // namespace ql::app
